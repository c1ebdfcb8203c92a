// Keeps the layer a library of its own even before it has code outside headers.
#include "platform/win32/Types.h"
