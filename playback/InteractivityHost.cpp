/*
 * Keeps one map for each value type, so a bool, an integer and a text of the same name live side
 * by side.
 */
#include "playback/InteractivityHost.h"

bool GlobalVariables::getBool(std::string const &name) const
{
    OSIndependentScopedLock hold(m_lock);
    auto const found = m_bools.find(name);
    // A lookup with find leaves the map as it was, where operator[] would insert the missing name.
    return found != m_bools.end() && found->second;
}

std::int32_t GlobalVariables::getInteger(std::string const &name) const
{
    OSIndependentScopedLock hold(m_lock);
    auto const found = m_integers.find(name);
    return found == m_integers.end() ? 0 : found->second;
}

std::string GlobalVariables::getString(std::string const &name) const
{
    OSIndependentScopedLock hold(m_lock);
    auto const found = m_strings.find(name);
    // The result is built before hold lets go of the lock, so no setString can change the text
    // during the copy.
    return found == m_strings.end() ? std::string() : found->second;
}

void GlobalVariables::setBool(std::string const &name, bool value)
{
    OSIndependentScopedLock hold(m_lock);
    m_bools[name] = value;
}

void GlobalVariables::setInteger(std::string const &name, std::int32_t value)
{
    OSIndependentScopedLock hold(m_lock);
    m_integers[name] = value;
}

void GlobalVariables::setString(std::string const &name, std::string const &value)
{
    OSIndependentScopedLock hold(m_lock);
    m_strings[name] = value;
}

// The sizes stay unwritten here, so a caller must test the result before using them.
bool InteractivityHost::getVideoDecoderSize(SampleProcessor *, std::uint32_t &, std::uint32_t &)
{
    return false;
}
