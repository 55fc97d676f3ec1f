/*
 * Turns an update error code into a short fixed text, viewing string literals that stay valid
 * throughout.
 */
#include "platform/net/UpdateError.h"

namespace pelora {

std::string_view toString(UpdateError error) {
    switch (error) {
        case UpdateError::Network:
            return "network";
        case UpdateError::CreateFile:
            return "create file";
        case UpdateError::Uncompress:
            return "uncompress";
        case UpdateError::UnsafeEntry:
            return "unsafe entry";
        case UpdateError::TooLarge:
            return "too large";
    }
    // Reached only by a value that matches no enumerator.
    return "unknown";
}

}  // namespace pelora
