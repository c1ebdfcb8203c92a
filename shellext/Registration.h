#pragma once
// Registration of the extension: the class into the class file, the file type's keys and the
// approval value into the registry. Nothing is written before the file type has been read, and
// a failure part-way takes back what was written.
#include "platform/com/Com.h"

#include <string>

HRESULT RegisterGlimpser(std::string const &modulePath);
HRESULT UnregisterGlimpser();
TypeLibrary const &GlimpserTypeLibrary();
