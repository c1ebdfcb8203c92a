#pragma once
// A new file written under a temporary name in its folder and renamed into place only when it is
// whole, so that a failed or cancelled run leaves whatever stood at the name as it was.
#include "tools/ToolOptions.h"

#include <functional>
#include <string>

namespace vrixtool {

class PendingOutput
{
public:
    // finalPath as the user gave it (".vrix" is added as the container does, unless the output is
    // some other kind of file).
    explicit PendingOutput(std::string const &finalPath, bool container = true);
    ~PendingOutput();  // removes the temporary file unless committed
    PendingOutput(PendingOutput const &) = delete;
    PendingOutput &operator=(PendingOutput const &) = delete;

    std::string const &FinalPath() const { return m_final; }
    bool Exists() const;  // something stands at the final name already
    // Makes the temporary file; false with errno set when the folder takes none.
    bool Open();
    std::string const &TempPath() const { return m_temp; }
    // Renames the whole file into place; false with errno set.
    bool Commit();

private:
    std::string m_final;
    std::string m_temp;
    bool m_container;
    bool m_committed = false;
};

// The whole of writing one new output: refuses an existing name without --force (exit 2), runs
// write(temporary path) under a CancelGuard, and puts the file in place only when write answered
// true and nothing cancelled it. Says on standard error what failed and what was left; the exit status.
int WriteNewFile(ParsedArgs const &args, std::string const &name,
                 std::function<bool(std::string const &)> const &write, bool container = true);

}  // namespace vrixtool
