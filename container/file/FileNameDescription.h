/*
 * Keeps the parts as text that is ready to join, so building the name is plain concatenation apart
 * from the dash before a suffix. Parsing and the setters write the same members, and the last
 * write to a part wins. The static builder gives a name without changing an object.
 */
#pragma once
// The name of an output recording as parts (root, path, base name, suffix, extension): built with
// an automatic number or a time stamp as suffix, or taken apart from a full name.
#include <string>

class CFileNameDescription
{
public:
    enum FileSuffixEnum : int { eNoSuffix = 0, eAutoNumberSuffix = 1, eTimeStampSuffix = 2 };

    CFileNameDescription();
    explicit CFileNameDescription(const char *name);
    explicit CFileNameDescription(std::string const &name);
    CFileNameDescription(CFileNameDescription const &) = default;
    CFileNameDescription &operator=(CFileNameDescription const &) = default;
    virtual ~CFileNameDescription();

    // Members the text does not set keep their values.
    void SetWholeName(const char *name);
    void SetWholeName(std::string const &name);

    // Adds no separators or dot; a path or extension set by hand must already contain them.
    std::string string() const;
    std::string GetFileName() const;
    // Replaces the base name only, so a suffix already present still shows: after setting cam,
    // GetFileName may return cam-1.
    void SetFileName(std::string const &name) { m_baseName = name; }

    std::string const &GetRootPath() const { return m_rootPath; }
    void SetRootPath(std::string const &s) { m_rootPath = s; }
    std::string const &GetPath() const { return m_path; }
    void SetPath(std::string const &s) { m_path = s; }
    std::string const &GetBaseName() const { return m_baseName; }
    void SetBaseName(std::string const &s) { m_baseName = s; }
    std::string const &GetExtension() const { return m_extension; }
    void SetExtension(std::string const &s) { m_extension = s; }
    std::string const &GetSuffix() const { return m_suffix; }
    // Leaves the suffix type and number alone; an empty text removes the suffix from the joined
    // name.
    void SetSuffix(std::string const &s) { m_suffix = s; }
    std::string const &GetUniqueSuffix() const { return m_uniqueSuffix; }
    void SetUniqueSuffix(std::string s) { m_uniqueSuffix = s; }
    bool IsUniqueSuffixValid() const { return m_uniqueSuffixValid; }
    void SetUniqueSuffixValid(bool valid) { m_uniqueSuffixValid = valid; }
    int GetNextAutoNumber() const { return m_nextAutoNumber; }
    // Does not rebuild the suffix text; SetSuffixType updates number and text together.
    void SetNextAutoNumber(int number) { m_nextAutoNumber = number; }
    FileSuffixEnum GetSuffixType() const { return m_suffixType; }
    void SetSuffixType(FileSuffixEnum kind, int number);

    std::string GetPartNumber() const { return std::string(); }
    std::string GetAutoNumberSuffix() const { return std::string(); }
    std::string GetTimeStampSuffix() const { return std::string(); }

    // Joins the parts as given: the path carries its trailing separator, the extension its dot.
    static std::string BuildOutputFilename(std::string const &rootPath, std::string const &path,
                                           std::string const &baseName, std::string const &extension,
                                           FileSuffixEnum kind, int number);

protected:
    void ParseFileName(const char *name);
    void ParseFileName(std::string const &name);
    static std::string BuildAutoNumberSuffix(int number);
    static std::string BuildTimeStampSuffix();

private:
    // The parser writes the private members directly and calls the protected time stamp helper.
    friend class FileNameGrammar;

    // Drive letter with its colon, such as C:, or empty after parsing a name that starts with '/'.
    std::string m_rootPath;
    // When parsed, begins and ends with the separator; a file directly under the root has the
    // separator alone.
    std::string m_path;
    bool m_uniqueSuffixValid;
    std::string m_uniqueSuffix;
    // Held without the leading dash, which is added on joining.
    std::string m_suffix;
    FileSuffixEnum m_suffixType;
    // Set to 1 by parsing either kind of suffix, whatever number the text had.
    int m_nextAutoNumber;
    std::string m_extension;
    std::string m_baseName;
};
