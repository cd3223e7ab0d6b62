// An owning, doubly linked list of pointers.
#pragma once

#include <cstddef>
#include <iterator>

// A doubly linked list of items (untyped pointers, as list_cList<void*>)
// between a head and a tail sentinel node. It owns its nodes, not what the
// items point to.
template <class P>
class list_cList {
public:
    list_cList() noexcept { Unlink(); }
    list_cList(list_cList const&) = delete;
    list_cList& operator=(list_cList const&) = delete;
    ~list_cList() { RemoveAll(); }

    struct Node {
        P item;
        Node* next;
        Node* prev;
    };

    int Count() const noexcept { return m_count; }
    bool IsEmpty() const noexcept { return m_count == 0; }

    // The first and the last real node; the tail (head) sentinel when empty.
    Node* FirstNode() const noexcept { return m_head.next; }
    Node* LastNode() const noexcept { return m_tail.prev; }
    Node const* TailSentinel() const noexcept { return &m_tail; }
    Node const* HeadSentinel() const noexcept { return &m_head; }

    void AddAtTail(P item) { InsertBefore(&m_tail, item); }
    void AddAtHead(P item) { InsertBefore(m_head.next, item); }

    // Unlinks and frees one node; returns the node that followed it.
    Node* Erase(Node* node) noexcept {
        Node* const next = node->next;
        node->prev->next = next;
        next->prev = node->prev;
        delete node;
        --m_count;
        return next;
    }

    // Frees every node; the pointers themselves are left alone.
    void RemoveAll() noexcept {
        Node* n = m_head.next;
        while (n != &m_tail) {
            Node* const next = n->next;
            delete n;
            n = next;
        }
        Unlink();
    }

    // Hands all nodes to `other` (which must be empty), leaving this empty.
    void MoveTo(list_cList& other) noexcept {
        if (m_count == 0) return;
        other.m_head.next = m_head.next;
        other.m_tail.prev = m_tail.prev;
        other.m_head.next->prev = &other.m_head;
        other.m_tail.prev->next = &other.m_tail;
        other.m_count = m_count;
        Unlink();
    }

private:
    void InsertBefore(Node* at, P item) {
        Node* const n = new Node{item, at, at->prev};
        at->prev->next = n;
        at->prev = n;
        ++m_count;
    }
    void Unlink() noexcept {
        m_head = {P{}, &m_tail, nullptr};
        m_tail = {P{}, nullptr, &m_head};
        m_count = 0;
    }

    Node m_head;
    Node m_tail;
    int m_count = 0;
};

// A list that owns the objects its pointers point to: removing them with
// DeleteAll, assigning or destroying the list deletes them through their
// (virtual) destructors. Copies are deep when T is copy-constructible and
// its dynamic type is T; classes with derived members copy through their
// own clone operation instead. Null pointers are not stored.
template <class T>
class list_cPtrList {
    using Node = typename list_cList<void*>::Node;

public:
    class const_iterator;

    class iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T*;

        iterator() noexcept = default;
        T* operator*() const noexcept { return static_cast<T*>(m_node->item); }
        T* operator->() const noexcept { return static_cast<T*>(m_node->item); }
        iterator& operator++() noexcept { m_node = m_node->next; return *this; }
        iterator operator++(int) noexcept { iterator t = *this; ++*this; return t; }
        iterator& operator--() noexcept { m_node = m_node->prev; return *this; }
        iterator operator--(int) noexcept { iterator t = *this; --*this; return t; }
        friend bool operator==(iterator a, iterator b) noexcept { return a.m_node == b.m_node; }

    private:
        friend class list_cPtrList;
        friend class const_iterator;
        explicit iterator(Node* n) noexcept : m_node(n) {}
        Node* m_node = nullptr;
    };

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T const*;
        using difference_type = std::ptrdiff_t;
        using pointer = T const* const*;
        using reference = T const*;

        const_iterator() noexcept = default;
        const_iterator(iterator it) noexcept : m_node(it.m_node) {}
        T const* operator*() const noexcept { return static_cast<T const*>(m_node->item); }
        T const* operator->() const noexcept { return static_cast<T const*>(m_node->item); }
        const_iterator& operator++() noexcept { m_node = m_node->next; return *this; }
        const_iterator operator++(int) noexcept { const_iterator t = *this; ++*this; return t; }
        const_iterator& operator--() noexcept { m_node = m_node->prev; return *this; }
        const_iterator operator--(int) noexcept { const_iterator t = *this; --*this; return t; }
        friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.m_node == b.m_node; }

    private:
        friend class list_cPtrList;
        explicit const_iterator(Node const* n) noexcept : m_node(n) {}
        Node const* m_node = nullptr;
    };

    list_cPtrList() noexcept = default;
    list_cPtrList(list_cPtrList const& other) : list_cPtrList() { AppendCopies(other); }
    list_cPtrList& operator=(list_cPtrList const& other) {
        if (this != &other) {
            list_cPtrList copy(other);  // nothing is lost if a copy throws
            DeleteAll();
            copy.m_list.MoveTo(m_list);
        }
        return *this;
    }
    virtual ~list_cPtrList() { DeleteAll(); }

    // Takes ownership of `item` and puts it last (first). A null pointer
    // is ignored. If the node cannot be made, the item is deleted before
    // the exception leaves, so it is never leaked.
    void AddAtTail(T* item) { Add(item, true); }
    void AddAtHead(T* item) { Add(item, false); }

    int Count() const noexcept { return m_list.Count(); }
    int NumberElements() const noexcept { return m_list.Count(); }
    bool IsEmpty() const noexcept { return m_list.IsEmpty(); }

    // The first (last) element; null when the list is empty.
    T* First() const noexcept { return IsEmpty() ? nullptr : static_cast<T*>(m_list.FirstNode()->item); }
    T* Last() const noexcept { return IsEmpty() ? nullptr : static_cast<T*>(m_list.LastNode()->item); }

    iterator begin() noexcept { return iterator(m_list.FirstNode()); }
    iterator end() noexcept { return iterator(const_cast<Node*>(m_list.TailSentinel())); }
    const_iterator begin() const noexcept { return const_iterator(m_list.FirstNode()); }
    const_iterator end() const noexcept { return const_iterator(m_list.TailSentinel()); }

    // Gives up ownership of the element at `it`: unlinks it and returns it
    // (the caller deletes it); `it` is invalid afterwards.
    T* Release(iterator it) noexcept {
        T* const item = *it;
        m_list.Erase(it.m_node);
        return item;
    }
    // Deletes the element at `it`; returns the iterator to the next one.
    iterator Delete(iterator it) noexcept {
        T* const item = *it;
        iterator const next(m_list.Erase(it.m_node));
        delete item;
        return next;
    }
    // Deletes the first element equal (as a pointer) to `item`; false when
    // the list does not hold it.
    bool Delete(T const* item) noexcept {
        for (iterator it = begin(); it != end(); ++it) {
            if (*it == item) {
                Delete(it);
                return true;
            }
        }
        return false;
    }

    // Unlinks every node without deleting the elements (the caller has
    // taken them over).
    void RemoveAll() noexcept { m_list.RemoveAll(); }
    // Deletes every element and frees every node.
    void DeleteAll() noexcept {
        // Unlink first: an element's destructor may look at the list.
        list_cList<void*> doomed;
        m_list.MoveTo(doomed);
        for (auto* n = doomed.FirstNode(); n != doomed.TailSentinel(); n = n->next) {
            delete static_cast<T*>(n->item);
        }
    }

private:
    void Add(T* item, bool atTail) {
        if (!item) return;
        try {
            if (atTail) {
                m_list.AddAtTail(item);
            } else {
                m_list.AddAtHead(item);
            }
        } catch (...) {
            delete item;
            throw;
        }
    }
    void AppendCopies(list_cPtrList const& other) {
        for (T const* item : other) AddAtTail(new T(*item));
    }

    list_cList<void*> m_list;
};
