#pragma once
// A stand-in for the spherical display control under its CLSID, served from inside the test
// process: it answers the members the viewer uses from stored values and logs every call in
// order ("put 32 /m/a.vrix", "get 57").
#include "platform/mfc/Afx.h"
#include "viewer/OrbscopeWnd.h"

#include <map>
#include <string>
#include <vector>

namespace viewertest {

class FakeOrbscope : public COleControl
{
public:
    FakeOrbscope();
    ~FakeOrbscope() override;
    const AFX_DISPMAP_ENTRY *GetDispatchMap() const override;
    const AFX_EVENTMAP_ENTRY *GetEventMap() const override;

    static FakeOrbscope *Last();   // the most recent one made, null once it is gone
    static std::vector<std::string> &Log();
    std::map<DISPID, double> numbers;   // I4, R8 and BOOL members (BOOL as 0 or 1)
    std::map<DISPID, std::string> texts;
    void FireNewFile(std::string const &path);
};

// The stand-in's class object, served while this lives.
class FakeOrbscopeClass
{
public:
    FakeOrbscopeClass();
    ~FakeOrbscopeClass();
    FakeOrbscopeClass(FakeOrbscopeClass const &) = delete;
    FakeOrbscopeClass &operator=(FakeOrbscopeClass const &) = delete;

private:
    DWORD m_cookie = 0;
};

}  // namespace viewertest
