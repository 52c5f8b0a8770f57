/*
 * Picks the recordings' folder from two candidates, testing each by whether files can be created
 * in it, and falls back to the run directory, with a log line, when neither works.
 */
#include "platform/services/recording_folder.h"
#include "platform/common/log.h"

#include "platform/services/files.h"

namespace dd {

std::string chooseRecordingFolder(const std::string& runDirectory,
                                  const std::optional<std::string>& musicFolder,
                                  std::string_view separator, std::string_view subfolder) {
    // The root folder's run directory is empty; the separator names it.
    const std::string here = runDirectory.empty() ? std::string(separator) : runDirectory;
    // Returns runDirectory as given, so an empty one (the root) stays empty rather than becoming
    // the separator tested above.
    if (canCreateFilesIn(here) || !musicFolder || musicFolder->empty()) {
        return runDirectory;
    }
    const std::string folder = *musicFolder + std::string(separator) + std::string(subfolder);
    if (!makeFolders(folder) || !canCreateFilesIn(folder)) {
        logLine(std::string("cannot write in ") + here + " nor in " + folder);
        return runDirectory;
    }
    return folder;
}

} // namespace dd
