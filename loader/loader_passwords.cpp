#include "loader/loader_passwords.h"

#include "loader/image_cipher.h" // kLoaderPasswordBytes
#include "platform/wipe.h"

#include <algorithm>

std::string CutLoaderPassword(std::string_view password) {
  return std::string(password.substr(0, kLoaderPasswordBytes));
}

std::string CodeProtectPasswordFrom(std::string_view password) {
  // Cutting comes before the comparison, which is case-sensitive: "No" stays a password.
  std::string kept = CutLoaderPassword(password);
  if (kept == "NO" || kept == "no") kept.clear();
  return kept;
}

LoaderPasswordPayload PasswordPayload(std::string_view password) {
  LoaderPasswordPayload payload;
  // "abc" takes bytes 0 to 2; the other 445 stay 0xFF.
  payload.fill(0xFF);
  const std::string_view sent = password.substr(0, kLoaderPasswordBytes);
  std::copy(sent.begin(), sent.end(), payload.begin());
  return payload;
}

void BlankPassword(std::string& password) {
  WipeSecret(password);
  password.clear();
}
