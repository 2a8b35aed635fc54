/*
 * Puts the disk side together and fixes the order in which its parts start and stop. The index
 * starts before the writers and stops after them, since each writer holds a reference to it.
 */
#include "storage.h"

namespace netsession::recorder {

Storage::Storage(std::string outputDir, const RetentionConfig& retention, uint64_t budgetBytes,
                 size_t lanes, LogFn log, FolderFilter owns)
    : outputDir_(std::move(outputDir)),
      log_(std::move(log)),
      owns_(owns ? std::move(owns) : [](const std::string&) { return true; }),
      budget_(budgetBytes),
      index_(outputDir_, retention, log_) {
  // Asking for 0 lanes still makes one, and lane i feeds writer i.
  for (size_t i = 0; i < std::max<size_t>(lanes, 1); ++i) {
    writers_.push_back(std::make_unique<DiskWriter>(outputDir_, index_, log_));
    lanes_.push_back(std::make_unique<WriteLane>(*writers_.back(), budget_));
  }
}

Storage::~Storage() {
  Stop();
}

void Storage::Start() {
  index_.catalog().Load(owns_);
  // Recovery gets the catalog already loaded, and ends before any writer can open new files.
  RecoverPartials(outputDir_, owns_, index_.catalog(), log_);
  index_.Start();
  for (auto& writer : writers_) writer->Start();
  started_ = true;
}

void Storage::Stop() {
  if (!started_) return;
  started_ = false;
  // Commands still in a lane must reach its writer before that writer stops.
  for (auto& lane : lanes_) lane->Submit();
  for (auto& writer : writers_) writer->Stop();
  index_.Stop();
}

}  // namespace netsession::recorder
