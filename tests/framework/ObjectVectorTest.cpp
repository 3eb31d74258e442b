/*
 * Checks CObjectVector, which stores pointers, walks them with an internal cursor and deletes them
 * only on Clear. SItem counts its own destruction through a shared counter, which shows which
 * operations free elements. The fixture fills a vector with three heap items in SetUp, and
 * TearDown clears it so that every test frees what it added.
 */
#include "framework/ObjectVector.h"

#include <gtest/gtest.h>

namespace
{
struct SItem
{
    // m_pDeleted, when given, is incremented by the destructor, so a test can count deletions
    // without owning the item.
    explicit SItem(int nValue, int* pDeleted = nullptr) : m_nValue(nValue), m_pDeleted(pDeleted) {}
    ~SItem()
    {
        if (m_pDeleted)
            ++*m_pDeleted;
    }
    int m_nValue;
    int* m_pDeleted;
};

class ObjectVectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
        {
            m_pItems[i] = new SItem(i, &m_nDeleted);
            // The vector takes these heap items; the fixture keeps the raw pointers only to
            // compare them with what the vector returns.
            m_vector.Add(m_pItems[i]);
        }
    }
    // Clear deletes the items. In ClearDeletesEveryElement it runs a second time, on a vector that
    // is already empty.
    void TearDown() override { m_vector.Clear(); }

    CObjectVector<SItem> m_vector;
    SItem* m_pItems[3] = {};
    int m_nDeleted = 0;
};
} // namespace

TEST(ObjectVector, EmptyVectorHasNoElements)
{
    CObjectVector<SItem> vector;
    EXPECT_EQ(vector.GetFirst(), nullptr);
    EXPECT_EQ(vector.GetNext(), nullptr);
    EXPECT_EQ(vector.GetCount(), 0u);
}

TEST_F(ObjectVectorTest, WalksInInsertionOrderWithTheCursor)
{
    EXPECT_EQ(m_vector.GetFirst(), m_pItems[0]);
    EXPECT_EQ(m_vector.GetNext(), m_pItems[1]);
    EXPECT_EQ(m_vector.GetNext(), m_pItems[2]);
    EXPECT_EQ(m_vector.GetNext(), nullptr);
    EXPECT_EQ(m_vector.GetNext(), nullptr) << "past the end stays past the end";
    EXPECT_EQ(m_vector.GetFirst(), m_pItems[0]) << "GetFirst restarts the walk";
}

TEST_F(ObjectVectorTest, GetNextOfAnElementMovesTheCursorOntoIt)
{
    m_vector.GetFirst();
    // GetNext with an element looks that element up and moves the cursor onto it, whatever the
    // current cursor is. The next plain GetNext then continues from there.
    EXPECT_EQ(m_vector.GetNext(m_pItems[1]), m_pItems[2]);
    EXPECT_EQ(m_vector.GetNext(m_pItems[0]), m_pItems[1]);
    EXPECT_EQ(m_vector.GetNext(), m_pItems[2]) << "the walk continues from the given element";
    EXPECT_EQ(m_vector.GetNext(m_pItems[2]), nullptr);

    SItem stranger(7);
    EXPECT_EQ(m_vector.GetNext(&stranger), nullptr);
    EXPECT_EQ(m_vector.GetNext(), nullptr) << "an unknown element leaves the cursor at the end";
}

TEST_F(ObjectVectorTest, UniqueAddSkipsAnElementAlreadyPresent)
{
    // With the unique flag set, Add compares pointers and returns false for one already present,
    // leaving the count at 3.
    EXPECT_FALSE(m_vector.Add(m_pItems[1], true));
    EXPECT_EQ(m_vector.GetCount(), 3u);
    // Added to the fixture's vector, so TearDown's Clear deletes it.
    auto* pNew = new SItem(3, &m_nDeleted);
    EXPECT_TRUE(m_vector.Add(pNew, true));
    EXPECT_EQ(m_vector.GetAt(3), pNew);
    EXPECT_EQ(m_vector.GetAt(4), nullptr);
}

TEST_F(ObjectVectorTest, ClearDeletesEveryElement)
{
    m_vector.Clear();
    EXPECT_EQ(m_nDeleted, 3);
    EXPECT_TRUE(m_vector.IsEmpty());
    EXPECT_EQ(m_vector.GetFirst(), nullptr);
}

TEST(ObjectVector, DestructorLeavesTheElementsToTheOwner)
{
    int nDeleted = 0;
    // A stack object: if the vector's destructor deleted it, the count would change and the
    // program would free stack memory.
    SItem item(1, &nDeleted);
    {
        CObjectVector<SItem> vector;
        vector.Add(&item);
    }
    EXPECT_EQ(nDeleted, 0);
}
