#pragma once
// The one holder of the suite's intrusively counted objects. A raw pointer enters it only by
// a named verb: adopt takes over the reference the pointer came with (a new object's, a
// factory's, an out-pointer's), share adds one of its own. Counting is the policy's: local::RCPtr
// counts with AddReference/RemoveReference, ZEB::IPtr with the interfaces' AddRef/Release.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace local {

template <class T, class Counting>
class CountedPtr
{
public:
    CountedPtr() noexcept : m_p(nullptr) {}
    CountedPtr(std::nullptr_t) noexcept : m_p(nullptr) {}

    static CountedPtr adopt(T *p) noexcept { return CountedPtr(p); }
    static CountedPtr share(T *p)
    {
        if (p)
            Counting::add(p);
        return CountedPtr(p);
    }

    CountedPtr(CountedPtr const &other) : m_p(other.m_p)
    {
        if (m_p)
            Counting::add(m_p);
    }
    CountedPtr(CountedPtr &&other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    CountedPtr(CountedPtr<U, Counting> const &other) : m_p(other.get())
    {
        if (m_p)
            Counting::add(m_p);
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    CountedPtr(CountedPtr<U, Counting> &&other) noexcept : m_p(other.release())
    {
    }
    ~CountedPtr()
    {
        if (m_p)
            Counting::remove(m_p);
    }

    // The new target is counted before the old one is let go, so that an old target owning
    // the new one (or the holder itself) cannot take it down.
    CountedPtr &operator=(CountedPtr const &other)
    {
        T *p = other.m_p;
        if (p)
            Counting::add(p);
        replace(p);
        return *this;
    }
    CountedPtr &operator=(CountedPtr &&other) noexcept
    {
        if (this != &other)
            replace(other.release());
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    CountedPtr &operator=(CountedPtr<U, Counting> const &other)
    {
        return *this = CountedPtr(other);
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value>>
    CountedPtr &operator=(CountedPtr<U, Counting> &&other) noexcept
    {
        replace(other.release());
        return *this;
    }
    CountedPtr &operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    void reset() { replace(nullptr); }
    // Gives up the pointer and its reference without releasing it.
    T *release() noexcept
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    T &operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    explicit CountedPtr(T *p) noexcept : m_p(p) {}
    // Takes over p's reference; the old target goes only after the holder shows p.
    void replace(T *p)
    {
        T *old = m_p;
        m_p = p;
        if (old)
            Counting::remove(old);
    }

    T *m_p;
};

template <class T, class U, class C>
bool operator==(CountedPtr<T, C> const &a, CountedPtr<U, C> const &b) noexcept
{
    return a.get() == b.get();
}
template <class T, class U, class C>
bool operator!=(CountedPtr<T, C> const &a, CountedPtr<U, C> const &b) noexcept
{
    return a.get() != b.get();
}
template <class T, class C>
bool operator==(CountedPtr<T, C> const &a, std::nullptr_t) noexcept
{
    return !a;
}
template <class T, class C>
bool operator==(std::nullptr_t, CountedPtr<T, C> const &a) noexcept
{
    return !a;
}
template <class T, class C>
bool operator!=(CountedPtr<T, C> const &a, std::nullptr_t) noexcept
{
    return static_cast<bool>(a);
}
template <class T, class C>
bool operator!=(std::nullptr_t, CountedPtr<T, C> const &a) noexcept
{
    return static_cast<bool>(a);
}

}  // namespace local
