#pragma once

#include <string>
#include <vector>

namespace tiffproof {

// Where a new file for path really goes. A symbolic link is followed to the
// file it ends at (which need not exist yet), so that the new file replaces
// that file and the link stays a link; anything else is path itself.
// Throws TiffproofError "输出路径不是普通文件: PATH" when the name ends at
// something that exists and is not a regular file (a device, a FIFO, a
// socket, a folder): renaming over it would replace the node itself.
std::string resolveOutputTarget(const std::string& path);

// Throws TiffproofError "输出文件与输入文件相同: OUTPUT" when output names the
// same file (device and inode, so also through links) as one of inputs.
// Paths that do not exist, and empty ones, match nothing.
void refuseSameFile(const std::string& output, const std::vector<std::string>& inputs);

// Whether two output paths end at the same file, existing or not: the same
// file (device and inode), or the same name in the same folder once links
// are followed. False when either is empty or cannot be an output.
bool sameOutputTarget(const std::string& a, const std::string& b);

// The system's reason for an error number, as " (Permission denied)".
std::string reasonText(int error);

}  // namespace tiffproof
