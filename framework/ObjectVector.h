#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Owning vector of pointers with one cursor, used for language entries, combo box items and
// text controls. Elements are created with new by whoever adds them; Clear deletes them all.
// The destructor frees only the array: the owner calls Clear first (the owner decides when its
// elements die, for instance before the objects they point into go away).
//
// Not thread-safe: the cursor makes even a walk a write. Each vector belongs to one thread,
// or is filled before other threads start and only read afterwards by its owner.
template <typename T>
class CObjectVector
{
public:
    CObjectVector() = default;
    CObjectVector(const CObjectVector&) = delete;
    CObjectVector& operator=(const CObjectVector&) = delete;
    virtual ~CObjectVector() = default;

    // First element or nullptr; the cursor moves onto it.
    T* GetFirst()
    {
        m_nCursor = 0;
        return m_nCursor < m_pElements.size() ? m_pElements[m_nCursor] : nullptr;
    }

    // Element after the cursor or nullptr; the cursor moves onto it.
    T* GetNext()
    {
        if (m_nCursor >= m_pElements.size())
            return nullptr;
        ++m_nCursor;
        return m_nCursor < m_pElements.size() ? m_pElements[m_nCursor] : nullptr;
    }

    // Element after pElement (the cursor first moves onto pElement); nullptr when pElement is
    // not in the vector or is the last one.
    T* GetNext(const T* pElement)
    {
        const auto it = std::find(m_pElements.begin(), m_pElements.end(), pElement);
        if (it == m_pElements.end())
        {
            m_nCursor = m_pElements.size();
            return nullptr;
        }
        m_nCursor = static_cast<std::size_t>(it - m_pElements.begin());
        return GetNext();
    }

    // Appends pElement and takes ownership. With bUnique set, an element already present is
    // not added again. Returns true when the element was added.
    bool Add(T* pElement, bool bUnique = false)
    {
        if (bUnique && Contains(pElement))
            return false;
        m_pElements.push_back(pElement);
        return true;
    }

    bool Contains(const T* pElement) const
    {
        return std::find(m_pElements.begin(), m_pElements.end(), pElement) != m_pElements.end();
    }

    // Deletes every element and empties the array.
    void Clear()
    {
        for (T* pElement : m_pElements)
            delete pElement;
        m_pElements.clear();
        m_nCursor = 0;
    }

    std::size_t GetCount() const { return m_pElements.size(); }
    bool IsEmpty() const { return m_pElements.empty(); }
    T* GetAt(std::size_t nIndex) const
    {
        return nIndex < m_pElements.size() ? m_pElements[nIndex] : nullptr;
    }

private:
    std::vector<T*> m_pElements;
    std::size_t m_nCursor = 0;
};
