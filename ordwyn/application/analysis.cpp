#include "ordwyn/application/analysis.h"

namespace ordwyn {

Json AnalysisProgress::to_json() const {
  Json data = Json::object();
  data["managedRootId"] = managed_root_id.str();
  data["filesDiscovered"] = files_discovered;
  if (files_processed) data["filesProcessed"] = *files_processed;
  return data;
}

}  // namespace ordwyn
