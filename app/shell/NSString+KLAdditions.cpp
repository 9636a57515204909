#include "app/shell/NSString+KLAdditions.h"

std::string stringWithFormatValue(std::string format, const std::string& value) {
    const size_t at = format.find("%@");
    if (at != std::string::npos) {
        format.replace(at, 2, value);
    }
    return format;
}
