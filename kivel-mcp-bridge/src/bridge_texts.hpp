#pragma once
#include <string_view>

namespace kivel::mcp_bridge::texts {

extern const std::string_view kGetWorkflowDescription;
extern const std::string_view kSyncLiveDescription;
extern const std::string_view kApplyToLiveDescription;
extern const std::string_view kSavePresetDescription;
extern const std::string_view kSyncLiveNote;
extern const std::string_view kUnboundWarning;
extern const std::string_view kWorkflowGuideOpening;
extern const std::string_view kWorkflowGuideHead;
extern const std::string_view kWorkflowGuideTail;

}  // namespace kivel::mcp_bridge::texts
