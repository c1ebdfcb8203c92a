// Placeholder so that the library exists before its first source lands.
namespace local { void CoreLinked() {} }
