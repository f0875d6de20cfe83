// Writing a program file into a loader slot needs the download-file builder, which is not part of
// this program yet: nothing is written, and the log says so.

#include "app/tveskoisp_form.h"

int TveskoispForm::DownloadFileToLoader(const std::string&) {
  Say("尚不能生成下载文件, 未写入手持机", "Download files cannot be built yet: nothing was written to Pindrel");
  return -1;
}
