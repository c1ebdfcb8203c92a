#include "capture/EarshotError.h"

namespace Qelta {
namespace Audio {

namespace {
char const *TextOf(EarshotError::tagEarshotError code)
{
    switch (code) {
    case EarshotError::eAlreadyRunning:
        return "Already running!  You must first stop the current running before begining a new recording.";
    case EarshotError::eDeviceNotFound: return "Audio Device not found!";
    case EarshotError::eSquelchOutOfRange: return "Squeltch Mulitplier out of range";
    case EarshotError::eNotReady:
        return "Unable to start receiving audio.  Either an audio device or input format has not been selected.";
    case EarshotError::eNoInputFormats: return "Unable to get available Audio Formats.";
    case EarshotError::eCaptureInitFailed: return "Unable to initialize DirectSound Capture.";
    }
    return "";
}
}  // namespace

EarshotError::EarshotError(tagEarshotError code) : m_code(code), m_message(TextOf(code)) {}

}  // namespace Audio
}  // namespace Qelta
