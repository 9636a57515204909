/*
 * Keeps a process-wide registry of connector classes, makes one connector from each, and answers
 * lookups over the results. Loading runs once for the registry and hands the connectors to the
 * shared controller, and also to the controller that was asked if that is another one. Lookups by
 * identity class or title search the controller's own list first and fall back to making a
 * connector from the registered classes. The lookups by capability and for contact sources only
 * read that list, so what they find depends on what was loaded or made before.
 */
#include "app/shell/KLConnectorController.h"

#include <algorithm>

#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLConnectorAppleAB.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/shell/KLConnectorIMNetwork.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "platform/os/SharedInstance.h"

namespace {

using ConnectorClass = KLConnectorController::ConnectorClass;

std::vector<ConnectorClass> builtInClasses() {
    return {
        ConnectorClass::of<KLConnectorAppleAB>(
            [] { return std::make_shared<KLConnectorAppleAB>(); }),
        ConnectorClass::of<KLConnectorIMZelvo>(
            [] { return KLConnectorIMZelvo::make<KLConnectorIMZelvo>(); }),
        ConnectorClass::of<KLConnectorIMMSN>(
            [] { return KLConnectorIMZelvo::make<KLConnectorIMMSN>(); }),
        // The text-message connector is one for the whole application.
        ConnectorClass::of<KLConnectorSMS>([] { return KLConnectorSMS::sharedConnector(); }),
    };
}

struct Registry {
    std::vector<ConnectorClass> classes = builtInClasses();
    // The instances made by loading.
    std::vector<std::shared_ptr<KLConnector>> loaded;
    bool didLoad = false;
};

// Built on first use, so a class can be registered even during static initialisation and still
// lands behind the built-in ones.
Registry& registry() {
    static Registry r;
    return r;
}

os::SharedInstance<KLConnectorController>& connectorControllerInstance() {
    static os::SharedInstance<KLConnectorController> h;
    return h;
}

}  // namespace

std::shared_ptr<KLConnectorController> KLConnectorController::sharedController() {
    return connectorControllerInstance().get();
}

// Besides dropping the shared controller, this puts the class list back to the built-in ones and
// clears didLoad. Classes added by registration must be registered again before the next load.
void KLConnectorController::dispose() {
    connectorControllerInstance().dispose();
    registry() = Registry{};
}

// A class added after load() has run gets no instance from load(); only a lookup that matches it
// makes one.
void KLConnectorController::registerConnectorClass(ConnectorClass connectorClass) {
    registry().classes.push_back(std::move(connectorClass));
}

std::vector<ConnectorClass> KLConnectorController::registeredConnectorClasses() {
    return registry().classes;
}

void KLConnectorController::load() {
    Registry& r = registry();
    if (r.didLoad) {
        return;
    }
    // Set before any connector is made, so a maker that calls back into load() returns at once
    // instead of starting a second round.
    r.didLoad = true;
    std::vector<std::shared_ptr<KLConnector>> connectors;
    for (const ConnectorClass& c : r.classes) {
        if (auto connector = c.make()) {
            connectors.push_back(connector);
            // The shared controller gets the growing list after each success, so later makers can
            // already find earlier connectors through it. If the second of four makers returns
            // null, it receives lists of 1, 2 and 3 connectors.
            sharedController()->setLoadedConnectors(connectors);
        }
    }
    r.loaded = connectors;
    if (this != sharedController().get()) {
        setLoadedConnectors(connectors);
    }
}

std::vector<std::shared_ptr<KLConnector>> KLConnectorController::allConnectors() {
    load();
    return registry().loaded;
}

void KLConnectorController::startLoading() {
    if (!loaded_) {
        load();
    }
    // Walks the registry's list from load(); connectors that only a lookup made are not in it.
    for (const auto& connector : allConnectors()) {
        connector->startLoading();
    }
}

std::shared_ptr<KLConnector> KLConnectorController::connectorForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return nullptr;
    }
    return connectorForIdentityClass(&identity->identityClass());
}

// Tries every matching class without stopping at the first, and returns the last connector made,
// or null. With X loaded and A and B both matching, the list becomes X, A, B and B is returned.
std::shared_ptr<KLConnector> KLConnectorController::makeMatching(
    const std::function<bool(const ConnectorClass&)>& matches) {
    std::shared_ptr<KLConnector> made;
    for (const ConnectorClass& c : registry().classes) {
        if (!matches(c)) {
            continue;
        }
        if (auto connector = c.make()) {
            made = connector;
            auto connectors = loadedConnectors_;
            connectors.push_back(connector);
            setLoadedConnectors(std::move(connectors));
        }
    }
    return made;
}

std::shared_ptr<KLConnector> KLConnectorController::connectorForIdentityClass(
    const KLIdentityClass* identityClass) {
    if (!identityClass) {
        return nullptr;
    }
    for (const auto& connector : loadedConnectors_) {
        // Identity classes are compared by address, so each must exist as a single object.
        if (connector->identityClass() == identityClass) {
            return connector;
        }
    }
    return makeMatching([&](const ConnectorClass& c) { return c.identityClass == identityClass; });
}

std::shared_ptr<KLConnector> KLConnectorController::connectorForCapability(
    const std::string& capability) const {
    for (const auto& connector : loadedConnectors_) {
        if (connector->hasCapability(capability)) {
            return connector;
        }
    }
    return nullptr;
}

std::shared_ptr<KLConnector> KLConnectorController::connectorWithTitle(const std::string& title) {
    for (const auto& connector : loadedConnectors_) {
        if (connector->title() == title) {
            return connector;
        }
    }
    // Here the title stored with the class decides, since no instance exists yet to ask.
    return makeMatching([&](const ConnectorClass& c) { return c.title == title; });
}

std::vector<std::shared_ptr<KLContactDataSource>> KLConnectorController::contactDataSources()
    const {
    std::vector<std::shared_ptr<KLContactDataSource>> sources;
    for (const auto& connector : loadedConnectors_) {
        if (auto source = std::dynamic_pointer_cast<KLContactDataSource>(connector)) {
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

// Can make and add a connector as a side effect of the lookup. A null identity, or a connector of
// neither kind, gives null.
std::shared_ptr<KLIdentity> KLConnectorController::meOfConnectorForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    const auto connector = connectorForIdentity(identity);
    if (auto im = std::dynamic_pointer_cast<KLConnectorIM>(connector)) {
        return im->me();
    }
    if (auto sms = std::dynamic_pointer_cast<KLConnectorSMS>(connector)) {
        return sms->me();
    }
    return nullptr;
}

std::shared_ptr<KLIdentity> KLConnectorController::messengerMe() {
    return KLConnectorIMZelvo::sharedZelvoIMController()->me();
}
