#pragma once
// The three passwords that the PC sets in the loader ("WritePwd" under a tag of their own): what each
// is called, its tag, the line that says it was sent, and the payload that carries it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct LoaderPasswordKind {
  const char* chineseName;
  const char* englishName;
  uint32_t tag; // four ASCII letters read little-endian
  const char* chineseDone;
  const char* englishDone;
  const char* chineseFailed;
  const char* englishFailed;
};

inline constexpr LoaderPasswordKind kEncryptPassword = {"代码加密口令", "Encrypt Password", 0x4F434544u /* HLEI */,
                                                       "代码加密口令下载完成", "Code Encrypt Password Download Ok!!!",
                                                       "代码加密口令下载出错", "Code Encrypt Password Download Error!!!"};
inline constexpr LoaderPasswordKind kAccessPassword = {"芯片存取口令", "Access Password", 0x45434341u /* EIUW */,
                                                      "芯片存取口令下载完成", "Chip Access Password Download Ok!!!",
                                                      "芯片存取口令下载出错", "Chip Access Password Download Error!!!"};
inline constexpr LoaderPasswordKind kCodeProtectPassword = {
    "ISP代码加密口令", "ISP Code Protect Pwd", 0x49524556u /* WPQN */, "ISP代码加密口令下载完成",
    "ISP Code Protect Pwd Download Ok!!!", "ISP代码加密口令下载出错", "ISP Code Protect Pwd Download Error!!!"};

using LoaderPasswordPayload = std::array<uint8_t, 448>;

// The first 20 bytes of a password (bytes, so a character of several bytes counts with each).
std::string CutLoaderPassword(std::string_view password);
// The ISP code protect password as the window keeps it: cut to 20 bytes; "NO" and "no" (exactly
// these) mean no cipher and give the empty text.
std::string CodeProtectPasswordFrom(std::string_view password);
// The password's bytes from offset 0 (at most 20, no terminator), 0xFF in every other byte.
LoaderPasswordPayload PasswordPayload(std::string_view password);
// Wipes every character and empties the text, so that no copy of the password outlives its use.
void BlankPassword(std::string& password);
