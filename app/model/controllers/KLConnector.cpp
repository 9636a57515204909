#include "app/model/controllers/KLConnector.h"

#include <algorithm>

bool KLConnector::hasCapability(const std::string& capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}
