#pragma once
// The audio classes' exception, thrown by value, with the texts the capture program shows.
#include <string>

namespace Qelta {
namespace Audio {

class EarshotError
{
public:
    enum tagEarshotError {
        eAlreadyRunning = 0,
        eDeviceNotFound = 1,
        eSquelchOutOfRange = 2,
        eNotReady = 3,
        eNoInputFormats = 4,
        eCaptureInitFailed = 5,
    };

    EarshotError(tagEarshotError code, std::string message) : m_code(code), m_message(std::move(message)) {}
    // The error with its own text.
    explicit EarshotError(tagEarshotError code);

    tagEarshotError code() const { return m_code; }
    std::string const &message() const { return m_message; }

private:
    tagEarshotError m_code;
    std::string m_message;
};

}  // namespace Audio
}  // namespace Qelta
