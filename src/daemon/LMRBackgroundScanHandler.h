#pragma once

#include "models/Date.h"
#include "models/LMRPreferences.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

class LMRBackgroundScanInitiator;
class ScanGroup;

// The owner of the background scan: says for whom and with which preferences to scan, and
// takes each scanned group. The initiator calls every member on its handler queue.
class LMRBackgroundScanHandler {
public:
  virtual ~LMRBackgroundScanHandler() = default;

  // The user logged in at the console; none while nobody is (the login window included).
  virtual std::optional<std::string> userName() = 0;
  // Copied into every group of a run.
  virtual LMRPreferences preferences() = 0;
  // One group of a run has been scanned; the array always holds that one group.
  virtual void scanInitiator(LMRBackgroundScanInitiator& initiator,
                             const std::vector<std::shared_ptr<ScanGroup>>& didScan) = 0;
  // A run has finished without being cancelled, at that date.
  virtual void scanInitiator(LMRBackgroundScanInitiator& initiator, Date didCompleteScanAt) = 0;
};

} // namespace lmr
