#pragma once
// The shared call coordinator's calls, for the call screens' default
// services (the coordinator's header and the screens' links each name the
// device features, so they are not included together).

#include <string>

namespace KLCallCoordinator {

void makePstnCallFor(const std::string& number);
void makeVoiceCallFor(const std::string& userID, const std::string& localID);
void makeVideoCallFor(const std::string& userID, const std::string& localID);

}  // namespace KLCallCoordinator
