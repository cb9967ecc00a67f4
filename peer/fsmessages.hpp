// The log lines of the file descriptor and the directory and path
// operations, in one place. Each is printed through Verbose after its call.
#pragma once

namespace msg {

// File descriptors
inline constexpr char open_log[] = "Request: %d = open(%s,0x%x,0x%x)\n";
inline constexpr char read_log[] = "Request: %d = read(%d,...,%d)\n";
inline constexpr char write_log[] = "Request: %d = write(%d,...,%d)\n";
inline constexpr char lseek_log[] = "Request: %d = lseek(%d,%d,%d)\n";
inline constexpr char close_log[] = "Request: %d = close(%d)\n";
inline constexpr char dup2_log[] = "Request: %d = dup2(%d,%d);\n";
inline constexpr char peerpipe_log[] = "%d = peerpipe()\n";
inline constexpr char fchmod_log[] = "%d = fchmod(%d,%d)\n";
inline constexpr char fsync_log[] = "%d = fsync(%d)\n";
inline constexpr char ftruncate_log[] = "%d = ftruncate(%d,%d)\n";

// Directories and paths
inline constexpr char opendir_log[] = "Request: 0x%x = opendir(%s)\n";
inline constexpr char readdir_log[] = "Request: %s = readdir(0x%x);\n";
inline constexpr char readdir_end_log[] = "Request: -1 = readdir(0x%x);\n";
inline constexpr char rewinddir_log[] = "Request: rewinddir(0x%x)\n";
inline constexpr char closedir_log[] = "Request: %d = closedir(0x%x)\n";
inline constexpr char access_log[] = "Request: %d = access(%s,0x%x)\n";
inline constexpr char stat_log[] = "Request: %d = stat(%s,...)\n";
inline constexpr char lstat_log[] = "Request: %d = lstat(%s,...)\n";
inline constexpr char fstat_log[] = "Request: %d = fstat(%d,...)\n";
inline constexpr char link_log[] = "Request: %d = link(%s,%s)\n";
inline constexpr char symlink_log[] = "Request: %d = symlink(%s,%s)\n";
inline constexpr char unlink_log[] = "Request: %d = unlink(%s)\n";
inline constexpr char mkdir_log[] = "Request: %d = mkdir(%s,0x%x)\n";
inline constexpr char rmdir_log[] = "Request: %d = rmdir(%s)\n";
inline constexpr char chmod_log[] = "Request: %d = chmod(%s,0x%x)\n";
inline constexpr char getcwd_log[] = "Request: \"%s\" = getcwd(...,%d)\n";
inline constexpr char getcwd_failed_log[] = "Request: NULL = getcwd(...,%d)\n";
inline constexpr char chdir_log[] = "Request: %d = chdir(%s)\n";
inline constexpr char readlink_log[] = "Request: \"%s\" = readlink(%s,...)\n";
inline constexpr char readlink_failed_log[] = "Request: -1 = readlink(%s,...)\n";
inline constexpr char rename_log[] = "Request: %d = rename(%s,%s)\n";
inline constexpr char truncate_log[] = "%d = truncate(%s,%d)\n";

}  // namespace msg
