#include "platform/com/Com.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test that writes the user's class file gets its own $XDG_DATA_HOME.
class ScratchDataHome
{
public:
    ScratchDataHome()
    {
        char pattern[] = "/tmp/qelta-com-XXXXXX";
        m_dir = mkdtemp(pattern);
        const char *old = std::getenv("XDG_DATA_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    }
    ~ScratchDataHome()
    {
        if (m_hadOld)
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::string command = "rm -rf '" + m_dir + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << command;
    }
    std::string const &Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

std::string ReadAll(std::string const &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const CLSID kClassA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const CLSID kClassB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

}  // namespace

TEST(Bstr, KeepsLengthAndBytes)
{
    BSTR s = SysAllocStringLen("a\0b", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(std::string(s, 3), std::string("a\0b", 3));
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Variant, ChangeTypeTable)
{
    struct Case
    {
        VARTYPE fromType;
        double number;
        const char *text;
        VARTYPE to;
        HRESULT result;
        double expected;
    };
    const Case cases[] = {
        {VT_R8, 2.5, nullptr, VT_I4, S_OK, 2},     // half to even
        {VT_R8, 3.5, nullptr, VT_I4, S_OK, 4},
        {VT_R8, -2.5, nullptr, VT_I2, S_OK, -2},
        {VT_R8, 32767.4, nullptr, VT_I2, S_OK, 32767},
        {VT_R8, 32768, nullptr, VT_I2, DISP_E_TYPEMISMATCH, 0},
        {VT_I4, 70000, nullptr, VT_I2, DISP_E_TYPEMISMATCH, 0},
        {VT_R8, 3e9, nullptr, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {VT_I2, 7, nullptr, VT_BOOL, S_OK, -1},
        {VT_I4, 0, nullptr, VT_BOOL, S_OK, 0},
        {VT_BOOL, -1, nullptr, VT_I4, S_OK, -1},
        {VT_BSTR, 0, "12", VT_I4, S_OK, 12},
        {VT_BSTR, 0, "1.25", VT_R8, S_OK, 1.25},
        {VT_BSTR, 0, "True", VT_BOOL, S_OK, -1},
        {VT_BSTR, 0, "12x", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {VT_BSTR, 0, "", VT_R8, DISP_E_TYPEMISMATCH, 0},
    };
    for (Case const &c : cases) {
        VARIANT from, to;
        VariantInit(&from);
        VariantInit(&to);
        from.vt = c.fromType;
        switch (c.fromType) {
        case VT_I2: from.iVal = static_cast<std::int16_t>(c.number); break;
        case VT_I4: from.lVal = static_cast<LONG>(c.number); break;
        case VT_R8: from.dblVal = c.number; break;
        case VT_BOOL: from.boolVal = c.number ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_BSTR: from.bstrVal = SysAllocString(c.text); break;
        }
        HRESULT hr = VariantChangeType(&to, &from, 0, c.to);
        EXPECT_EQ(hr, c.result) << c.fromType << " " << c.number << " -> " << c.to;
        if (hr == S_OK) {
            ASSERT_EQ(to.vt, c.to);
            double got = c.to == VT_I2 ? to.iVal : c.to == VT_I4 ? to.lVal : c.to == VT_R8 ? to.dblVal : to.boolVal;
            EXPECT_EQ(got, c.expected) << c.fromType << " " << c.number << " -> " << c.to;
        } else {
            EXPECT_EQ(to.vt, VT_EMPTY);   // nothing written on failure
        }
        VariantClear(&from);
        VariantClear(&to);
    }
}

TEST(Variant, ByReferenceSourcesAreRead)
{
    std::int16_t i = -7;
    double d = 0.5;
    VARIANT ref, out;
    VariantInit(&ref);
    VariantInit(&out);
    ref.vt = VT_I2 | VT_BYREF;
    ref.piVal = &i;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, -7.0);
    ref.vt = VT_R8 | VT_BYREF;
    ref.pdblVal = &d;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(out.bstrVal, "0.5");
    VariantClear(&out);
}

TEST(PropertyBag, ReadsWhatWasWrittenInTheAskedType)
{
    CPropertyBag bag;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString("42");
    ASSERT_EQ(bag.Write("Answer", &v), S_OK);
    VariantClear(&v);
    v.vt = VT_I4;
    ASSERT_EQ(bag.Read("Answer", &v, nullptr), S_OK);
    EXPECT_EQ(v.lVal, 42);
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_I4;
    missing.lVal = 5;
    EXPECT_EQ(bag.Read("answer", &missing, nullptr), E_INVALIDARG);   // names compare exactly
    EXPECT_EQ(missing.lVal, 5);
}

TEST(Guid, TextRoundTrip)
{
    std::string text = GuidToString(kClassA);
    EXPECT_EQ(text, "{11111111-2222-3333-4444-555555555555}");
    GUID back;
    ASSERT_TRUE(GuidFromString(text, &back));
    EXPECT_TRUE(back == kClassA);
    ASSERT_TRUE(GuidFromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", &back));
    EXPECT_TRUE(back == kClassB);
    EXPECT_FALSE(GuidFromString("{11111111-2222-3333-4444-55555555555}", &back));
}

TEST(ClassFile, RegisterFindReplaceUnregister)
{
    ScratchDataHome home;
    EXPECT_EQ(UserClassFile(), home.Dir() + "/qelta/classes");
    EXPECT_FALSE(FindClassEntry(kClassA, nullptr));
    ASSERT_TRUE(RegisterClassEntry({kClassA, "Test.A.1", "/opt/a.so"}));
    ASSERT_TRUE(RegisterClassEntry({kClassB, "Test.B.1", "/opt/b.so"}));
    ASSERT_TRUE(RegisterClassEntry({kClassA, "Test.A.2", "/opt/a2.so"}));   // replaces, keeps B
    ClassEntry e;
    ASSERT_TRUE(FindClassEntry(kClassA, &e));
    EXPECT_EQ(e.progId, "Test.A.2");
    EXPECT_EQ(e.module, "/opt/a2.so");
    CLSID found;
    ASSERT_EQ(CLSIDFromProgID("Test.B.1", &found), S_OK);
    EXPECT_TRUE(found == kClassB);
    EXPECT_EQ(CLSIDFromProgID("Test.C.1", &found), CO_E_CLASSSTRING);
    ASSERT_TRUE(UnregisterClassEntry(kClassA));
    EXPECT_FALSE(FindClassEntry(kClassA, nullptr));
    EXPECT_TRUE(FindClassEntry(kClassB, nullptr));
    EXPECT_EQ(ReadAll(UserClassFile()), "class {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} Test.B.1 /opt/b.so\n");
}

TEST(ClassFile, BrokenLinesAreSkippedAndRelativeModulesResolved)
{
    ScratchDataHome home;
    ASSERT_TRUE(RegisterClassEntry({kClassB, "Test.B.1", "/opt/b.so"}));
    {
        std::ofstream out(UserClassFile(), std::ios::app);
        out << "garbage\nclass not-a-guid X y.so\nclass {11111111-2222-3333-4444-555555555555} Test.A.1 lib/a.so\n";
    }
    ClassEntry e;
    ASSERT_TRUE(FindClassEntry(kClassA, &e));
    EXPECT_EQ(e.module, home.Dir() + "/qelta/lib/a.so");
    EXPECT_TRUE(FindClassEntry(kClassB, nullptr));
}

TEST(ClassFile, AFileOthersCanWriteIsNotRead)
{
    ScratchDataHome home;
    ASSERT_TRUE(RegisterClassEntry({kClassA, "Test.A.1", "/opt/a.so"}));
    ASSERT_TRUE(FindClassEntry(kClassA, nullptr));
    ASSERT_EQ(chmod(UserClassFile().c_str(), 0666), 0);
    EXPECT_FALSE(FindClassEntry(kClassA, nullptr));
    ASSERT_EQ(chmod(UserClassFile().c_str(), 0600), 0);
    EXPECT_TRUE(FindClassEntry(kClassA, nullptr));
}

TEST(ClassFile, TypeLibraryRegistration)
{
    ScratchDataHome home;
    TypeLibrary lib{};
    lib.libid = kClassB;
    lib.major = 1;
    lib.minor = 1;
    ASSERT_TRUE(RegisterTypeLib(lib, "/opt/b.so"));
    EXPECT_TRUE(IsTypeLibRegistered(kClassB, 1, 1));
    EXPECT_FALSE(IsTypeLibRegistered(kClassB, 1, 0));
    ASSERT_TRUE(UnRegisterTypeLib(kClassB, 1, 1));
    EXPECT_FALSE(IsTypeLibRegistered(kClassB, 1, 1));
}

namespace {

struct Thing : IUnknown
{
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

struct Factory : IClassFactory
{
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT CreateInstance(IUnknown *, REFIID iid, void **out) override { return thing.QueryInterface(iid, out); }
    HRESULT LockServer(BOOL) override { return S_OK; }
    ULONG refs = 1;
    Thing thing;
};

}  // namespace

TEST(CoCreateInstance, InProcessClassesComeFirstAndCanBeRevoked)
{
    ScratchDataHome home;
    Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClassA, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    void *out = nullptr;
    ASSERT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_ALL, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown *>(&factory.thing));
    static_cast<IUnknown *>(out)->Release();
    EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_ALL, IID_IDispatch, &out), E_NOINTERFACE);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs, 1u);   // every reference the layer took is given back
    EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
}

TEST(CoCreateInstance, LoadsTheModuleOfTheClassFile)
{
    ScratchDataHome home;
    ASSERT_TRUE(RegisterClassEntry({kClassA, "Test.Plugin.1", QELTA_COM_TEST_PLUGIN}));
    IUnknown *object = nullptr;
    ASSERT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Release(), 0u);
    // The module asked for another class says so.
    ASSERT_TRUE(RegisterClassEntry({kClassB, "Test.Plugin.2", QELTA_COM_TEST_PLUGIN}));
    EXPECT_EQ(CoCreateInstance(kClassB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&object)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_TRUE(RegisterClassEntry({kClassB, "Test.Missing.1", "/nonexistent/module.so"}));
    EXPECT_EQ(CoCreateInstance(kClassB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&object)),
              CO_E_DLLNOTFOUND);
}
