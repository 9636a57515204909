#pragma once
// The connectors in use. Connector classes are registered in a fixed order
// (address book, messenger, MSN, text messages; others may be added); the
// first use loads one instance of each registered class, in that order,
// and startLoading() starts them in that order. Connectors are found by
// identity class, capability or class title; a lookup by class or title
// that no loaded connector answers makes an instance of the first
// registered class that matches and adds it to the loaded ones.
// The controller also answers the chat controller's questions about the
// connectors (the own identity on each network) and lists the connectors
// that are contact data sources. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/KLContactDataSource.h"
#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/model/controllers/KLConnector.h"

class KLConnectorController : public KLChatConnectors {
  public:
    // A registered connector class: its class title and identity class,
    // and how to make an instance.
    struct ConnectorClass {
        std::string title;
        const KLIdentityClass* identityClass = nullptr;
        std::function<std::shared_ptr<KLConnector>()> make;

        template <class T>
        static ConnectorClass of(std::function<std::shared_ptr<KLConnector>()> make) {
            return {T::classTitle(), T::classIdentityClass(), std::move(make)};
        }
    };

    static std::shared_ptr<KLConnectorController> sharedController();
    // Forgets the controller, the loaded instances and the classes
    // registered beyond the built-in four.
    static void dispose();
    static void registerConnectorClass(ConnectorClass connectorClass);
    static std::vector<ConnectorClass> registeredConnectorClasses();

    // The instances made by loading (loading them first when needed).
    std::vector<std::shared_ptr<KLConnector>> allConnectors();
    // Loads when nothing is loaded, then starts every connector in order.
    void startLoading();
    std::shared_ptr<KLConnector> connectorForIdentity(const std::shared_ptr<KLIdentity>& identity);
    std::shared_ptr<KLConnector> connectorForIdentityClass(const KLIdentityClass* identityClass);
    // The first loaded connector with the capability; makes none.
    std::shared_ptr<KLConnector> connectorForCapability(const std::string& capability) const;
    std::shared_ptr<KLConnector> connectorWithTitle(const std::string& title);

    // The loaded connectors that are contact data sources, in order.
    std::vector<std::shared_ptr<KLContactDataSource>> contactDataSources() const;

    // ---- KLChatConnectors ----
    std::shared_ptr<KLIdentity> meOfConnectorForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    std::shared_ptr<KLIdentity> messengerMe() override;

    const std::vector<std::shared_ptr<KLConnector>>& loadedConnectors() const {
        return loadedConnectors_;
    }
    void setLoadedConnectors(std::vector<std::shared_ptr<KLConnector>> connectors) {
        loadedConnectors_ = std::move(connectors);
        loaded_ = true;
    }
    bool isLoaded() const { return loaded_; }

  private:
    void load();
    // Step 2 of the lookups: instances of the matching registered classes.
    std::shared_ptr<KLConnector> makeMatching(
        const std::function<bool(const ConnectorClass&)>& matches);

    std::vector<std::shared_ptr<KLConnector>> loadedConnectors_;
    bool loaded_ = false;
};
