// The registry over its settings file: keys, values, sizes, access and deletion, in a
// temporary configuration folder.
#include "platform/shell/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/qelta-registry-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        m_root = folder;
        const char *old = std::getenv("XDG_CONFIG_HOME");
        m_old = old ? old : "";
        m_had = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_had)
            ::setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf '" + m_root + "'").c_str());
    }
    static std::string Text(HKEY key, const char *name)
    {
        char buffer[256];
        DWORD size = sizeof buffer, type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
            return "<none>";
        return std::string(buffer, strnlen(buffer, size));
    }
    static LSTATUS SetText(HKEY key, const char *name, const char *text)
    {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                              static_cast<DWORD>(std::strlen(text) + 1));
    }

    std::string m_root, m_old;
    bool m_had = false;
};

TEST_F(Registry, KeysAndValuesPersistInTheUsersFile)
{
    EXPECT_EQ(RegistryFilePath(), m_root + "/qelta/registry");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".vrix", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "A\\B\\C", 0, nullptr, 0, KEY_WRITE | KEY_READ, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetText(key, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(key, "Named", "tab\there\nand line"), ERROR_SUCCESS);
    RegCloseKey(key);

    // A new handle, names in another case: the file holds it all.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "a\\b\\c", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(Text(key, nullptr), "default");
    EXPECT_EQ(Text(key, ""), "default");
    EXPECT_EQ(Text(key, "NAMED"), "tab\there\nand line");
    DWORD size = 3, type = 0;
    char small[3];
    EXPECT_EQ(RegQueryValueExA(key, "Named", nullptr, &type, reinterpret_cast<BYTE *>(small), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 18u);   // with its terminating zero
    EXPECT_EQ(type, REG_SZ);
    // Opened for reading only: no writes through it.
    EXPECT_EQ(SetText(key, "x", "y"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    RegCloseKey(key);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A", 0, KEY_READ, &parent), ERROR_SUCCESS);
    char name[16];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "B");
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
    RegCloseKey(parent);
}

TEST_F(Registry, DeletionOfValuesKeysAndTrees)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "S\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(SetText(key, "v", "1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "v"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "S"), static_cast<LSTATUS>(ERROR_KEY_HAS_CHILDREN));
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "S\\T"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "S"), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "U\\V\\W", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "U"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "U\\V", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // A handle that is not one.
    int junk = 0;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&junk)), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, AWriteThatCannotBeSavedFailsAndChangesNothing)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, nullptr, "kept"), ERROR_SUCCESS);
    // The temporary file's place taken by a folder: the rename cannot happen.
    ASSERT_EQ(::mkdir((RegistryFilePath() + ".new").c_str(), 0700), 0);
    EXPECT_NE(SetText(key, nullptr, "lost"), ERROR_SUCCESS);
    EXPECT_EQ(Text(key, nullptr), "kept");
    RegCloseKey(key);
}

}  // namespace
