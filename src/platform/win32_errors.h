// The mapping of Windows' error numbers (GetLastError) onto the DOS failure
// numbers.
#ifndef QUILLMAR_PLATFORM_WIN32_ERRORS_H_
#define QUILLMAR_PLATFORM_WIN32_ERRORS_H_

namespace quillmar {

// The failure number for Windows error `error`. Windows still numbers the
// errors it shares with DOS as DOS did (2 file not found, 3 path not found,
// 4 no free handle, 5 access denied, ...), and those pass unchanged; the
// DOS critical-error conditions become 150 + their code, a full disk 101,
// and what DOS never knew is mapped to its nearest DOS meaning.
int dosNumberForWin32(unsigned long error);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_ERRORS_H_
