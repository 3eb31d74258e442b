/*
 * Checks that CHttpForm joins its fields in the order they were added, as name=value pairs
 * separated by '&'. Value bytes outside letters, digits and "_.-*" are percent-encoded in
 * upper-case hex, while names are left as given. The reported encoded length is one more than the
 * encoded text. AddField, in its string, C-string and int forms, refuses null texts and any field
 * once kMaxFields are held, until Clear empties the form.
 */
#include "comms/HttpForm.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct SEncodeCase
{
    const char* pszValue;
    const char* pszEncoded;
};

// One field "data" with each value; the encoded text and its announced length must agree.
constexpr SEncodeCase kEncodeCases[] = {
    {"a b+c", "data=a%20b%2Bc"},       {"AZaz09_.-*", "data=AZaz09_.-*"},
    {"/=&?%", "data=%2F%3D%26%3F%25"}, {"\r\n", "data=%0D%0A"},
    {"\xE9\xFF", "data=%E9%FF"},       {"", "data="},
};

TEST(HttpFormTest, EncodesValueBytesOutsideTheAlphabet)
{
    for (const SEncodeCase& c : kEncodeCases)
    {
        SCOPED_TRACE(c.pszEncoded);
        CHttpForm form;
        ASSERT_TRUE(form.AddField("data", c.pszValue));
        EXPECT_EQ(form.Encode(), c.pszEncoded);
        // The length runs one past the text: "data=" alone is 5 characters and gives 6.
        EXPECT_EQ(form.GetEncodedLength(), std::string(c.pszEncoded).size() + 1);
    }
}

TEST(HttpFormTest, JoinsFieldsInOrderAndKeepsNamesUnchanged)
{
    CHttpForm form;
    EXPECT_TRUE(form.AddField(std::string("a b"), std::string("1")));
    EXPECT_TRUE(form.AddField("count", -42));
    EXPECT_TRUE(form.AddField("x", "y z"));
    EXPECT_EQ(form.Encode(), "a b=1&count=-42&x=y%20z");
    EXPECT_EQ(form.GetEncodedLength(), form.Encode().size() + 1);
}

TEST(HttpFormTest, EmptyFormEncodesToEmptyText)
{
    CHttpForm form;
    EXPECT_EQ(form.Encode(), "");
    EXPECT_EQ(form.GetEncodedLength(), 1u);
}

TEST(HttpFormTest, RefusesMissingTextsAndTheField10001)
{
    CHttpForm form;
    EXPECT_FALSE(form.AddField(nullptr, "v"));
    EXPECT_FALSE(form.AddField("n", nullptr));
    EXPECT_EQ(form.GetCount(), 0u);

    // Fills the form to its bound, so the next add of either kind must be refused.
    for (std::size_t i = 0; i < CHttpForm::kMaxFields; ++i)
        ASSERT_TRUE(form.AddField("f", static_cast<int>(i)));
    EXPECT_FALSE(form.AddField("f", "last"));
    EXPECT_FALSE(form.AddField("f", 1));
    EXPECT_EQ(form.GetCount(), CHttpForm::kMaxFields);

    form.Clear();
    EXPECT_EQ(form.GetCount(), 0u);
    EXPECT_TRUE(form.AddField("f", "again"));
}
} // namespace
