/*
 * Defines the four constant message texts that SerializationFailure declares, one for each kind of
 * failure it names.
 */
#include "lens/SerializationFailure.h"

namespace local {

char const *const SerializationFailure::IncompleteError = "Incomplete Error";
char const *const SerializationFailure::InputError = "Input Error";
char const *const SerializationFailure::OutputError = "Output Error";
char const *const SerializationFailure::VersionError = "Version Error";

}  // namespace local
