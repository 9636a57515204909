// The locale service on the system bus (org.freedesktop.locale1): its
// PropertiesChanged signals carrying "Locale" (an array of "KEY=value"
// settings) go to Locale::systemLocaleChanged. The service sends the new
// value with the signal. A signal is taken only from the connection that
// owns the service's name now (followed through NameOwnerChanged from the
// bus itself): another client of the bus cannot change the region format.
// One private connection, read on a thread of its own.

#include <dbus/dbus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Locale.h"
#include "platform/os/Log.h"

namespace os {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kServiceName = "org.freedesktop.locale1";
constexpr const char* kServicePath = "/org/freedesktop/locale1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The system bus's standard address.
constexpr const char* kSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// How long one read of the bus waits: the bound of stopping.
constexpr int kReadMs = 250;

// The strings of an array iterator positioned on an "as".
std::vector<std::string> strings(DBusMessageIter* array) {
    std::vector<std::string> out;
    if (dbus_message_iter_get_arg_type(array) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(array) != DBUS_TYPE_STRING) {
        return out;
    }
    DBusMessageIter item;
    dbus_message_iter_recurse(array, &item);
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&item, &text);
        out.emplace_back(text);
        dbus_message_iter_next(&item);
    }
    return out;
}

// The "Locale" settings of a PropertiesChanged of the service; false when
// the signal does not carry them.
bool localeSettings(DBusMessage* message, std::vector<std::string>& settings) {
    DBusMessageIter args;
    if (!dbus_message_iter_init(message, &args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
        return false;
    }
    const char* interface = nullptr;
    dbus_message_iter_get_basic(&args, &interface);
    if (std::strcmp(interface, kServiceName) != 0 || !dbus_message_iter_next(&args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
        return false;
    }
    DBusMessageIter entries;
    dbus_message_iter_recurse(&args, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
        }
        if (key != nullptr && std::strcmp(key, "Locale") == 0 && dbus_message_iter_next(&entry) &&
            dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            DBusMessageIter value;
            dbus_message_iter_recurse(&entry, &value);
            settings = strings(&value);
            return true;
        }
        dbus_message_iter_next(&entries);
    }
    return false;
}

class LocaleWatch {
  public:
    ~LocaleWatch() { stop(); }

    bool start() {
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        // The address is read at each start (the library keeps the first
        // it read for its own system-bus calls).
        const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const std::string address = named != nullptr && *named != '\0' ? named : kSystemBus;
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ != nullptr && !dbus_bus_register(connection_, &error)) {
            close();
        }
        if (connection_ == nullptr) {
            os::log(std::string("locale: no system bus, changes of the region format are not "
                                "reported: ") +
                    (error.message != nullptr ? error.message : "unknown"));
            dbus_error_free(&error);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        filtered_ = dbus_connection_add_filter(connection_, &LocaleWatch::filter, this, nullptr);
        const std::string owners = std::string("type='signal',sender='") + kBusName +
                                   "',interface='" + kBusName +
                                   "',member='NameOwnerChanged',arg0='" + kServiceName + "'";
        const std::string changes = std::string("type='signal',sender='") + kServiceName +
                                    "',path='" + kServicePath + "',interface='" + kProperties +
                                    "',member='PropertiesChanged',arg0='" + kServiceName + "'";
        dbus_bus_add_match(connection_, owners.c_str(), &error);
        if (!dbus_error_is_set(&error)) {
            dbus_bus_add_match(connection_, changes.c_str(), &error);
        }
        if (dbus_error_is_set(&error)) {
            os::log(std::string("locale: the bus refused the match: ") + error.message);
            dbus_error_free(&error);
            close();
            return false;
        }
        // Asked after the matches: a change of owner since is seen as a signal.
        setOwner(currentOwner());
        thread_ = std::thread([this] { read(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close();
    }

  private:
    std::string currentOwner() {
        DBusMessage* call = dbus_message_new_method_call(kBusName, "/org/freedesktop/DBus",
                                                         kBusName, "GetNameOwner");
        if (call == nullptr) {
            return {};
        }
        const char* name = kServiceName;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection_, call, 5000, &error);
        dbus_message_unref(call);
        std::string owner;
        const char* unique = nullptr;
        if (reply != nullptr &&
            dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID)) {
            owner = unique;
        }
        if (reply != nullptr) {
            dbus_message_unref(reply);
        }
        dbus_error_free(&error);  // no owner: the service is not running now
        return owner;
    }

    void setOwner(std::string owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = std::move(owner);
    }
    bool fromOwner(DBusMessage* message) {
        const char* sender = dbus_message_get_sender(message);
        std::lock_guard<std::mutex> lock(mutex_);
        return sender != nullptr && !owner_.empty() && owner_ == sender;
    }

    void read() {
        while (!stopping_ && dbus_connection_read_write_dispatch(connection_, kReadMs)) {
        }
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* self) {
        auto* watch = static_cast<LocaleWatch*>(self);
        const char* sender = dbus_message_get_sender(message);
        if (dbus_message_is_signal(message, kBusName, "NameOwnerChanged") && sender != nullptr &&
            std::strcmp(sender, kBusName) == 0) {
            const char* name = nullptr;
            const char* before = nullptr;
            const char* after = nullptr;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                      &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
                std::strcmp(name, kServiceName) == 0) {
                watch->setOwner(after);
            }
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        std::vector<std::string> settings;
        if (dbus_message_is_signal(message, kProperties, "PropertiesChanged") &&
            dbus_message_has_path(message, kServicePath) && watch->fromOwner(message) &&
            localeSettings(message, settings)) {
            Locale::systemLocaleChanged(settings);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void close() {
        if (connection_ != nullptr) {
            if (filtered_) {
                dbus_connection_remove_filter(connection_, &LocaleWatch::filter, this);
                filtered_ = false;
            }
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
            connection_ = nullptr;
        }
    }

    DBusConnection* connection_ = nullptr;
    bool filtered_ = false;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string owner_;  // the service's unique name on the bus; empty when none
};

struct Watching {
    std::mutex mutex;
    std::unique_ptr<LocaleWatch> watch;
};

Watching& watching() {
    static Watching w;
    return w;
}

}  // namespace

bool Locale::startWatchingSystem() {
    Watching& w = watching();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.watch) {
        return true;
    }
    auto watch = std::make_unique<LocaleWatch>();
    if (!watch->start()) {
        return false;
    }
    w.watch = std::move(watch);
    return true;
}

void Locale::stopWatchingSystem() {
    std::unique_ptr<LocaleWatch> watch;
    {
        Watching& w = watching();
        std::lock_guard<std::mutex> lock(w.mutex);
        watch = std::move(w.watch);
    }
    watch.reset();
}

}  // namespace os
