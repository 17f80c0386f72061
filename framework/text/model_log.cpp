/*
 * Appends text to the model log, through an object that keeps the file open or a single call that
 * also closes it.
 */
#include "framework/text/model_log.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"

#include <cstdio>

namespace quellix {

ModelLog::ModelLog(int code) : file_(OpenFile(kModelLogName, "a", code)) {}

void ModelLog::Write(std::string_view text) {
  if (!file_) return;
  // The length is passed along, so text needs no terminating null.
  std::fwrite(text.data(), 1, text.size(), file_.get());
}

bool AppendToModelLog(std::string_view text, int code) {
  ModelLog log(code);
  if (!log.IsOpen()) return false;
  log.Write(text);
  return true;
}

}  // namespace quellix
