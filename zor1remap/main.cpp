/*
 * Runs the zor1remap tool on its disk image files and returns its exit status.
 */
#include "patcher/console.hpp"
#include "patcher/tool.hpp"
#include "tool_description.hpp"

int main(int argc, char** argv)
{
    // Kept as a local so the session lasts until run_tool_from_files has returned.
    const ConsoleSession console;
    return run_tool_from_files(zor1remap_tool, argc, argv);
}
