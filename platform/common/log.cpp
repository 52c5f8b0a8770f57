#include "platform/common/log.h"

#include <cstdio>
#include <string>

namespace dd {

void logLine(std::string_view message) {
    // One write per line, so that lines from different threads never interleave.
    std::string line = "dongdong-recorder: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace dd
