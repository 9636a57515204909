#include "platform/coredata/ManagedObjectModel.h"

#include <nlohmann/json.hpp>

#include <set>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"
#include "platform/os/Log.h"

namespace os {

namespace {

bool attributeTypeNamed(const std::string& name, AttributeType* type) {
    static const std::pair<const char*, AttributeType> kTypes[] = {
        {"string", AttributeType::String},       {"integer16", AttributeType::Integer16},
        {"integer32", AttributeType::Integer32}, {"integer64", AttributeType::Integer64},
        {"double", AttributeType::Double},       {"boolean", AttributeType::Boolean},
        {"date", AttributeType::Date},           {"binary", AttributeType::Binary},
    };
    for (const auto& [text, value] : kTypes) {
        if (name == text) {
            *type = value;
            return true;
        }
    }
    return false;
}

}  // namespace

ManagedObjectModel::ManagedObjectModel(std::vector<EntityDescription> entities)
    : entities_(std::move(entities)) {}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelWithContentsOfFile(
    const std::string& path) {
    const auto text = readFile(path);
    if (!text) {
        return nullptr;
    }
    auto model = modelWithText(*text);
    if (!model) {
        log("ManagedObjectModel: malformed model file " + path);
    }
    return model;
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelWithText(std::string_view text) {
    const auto json = parseJSON<nlohmann::json>(text);
    if (!json.is_object() || !json.contains("entities") || !json["entities"].is_array()) {
        return nullptr;
    }
    std::vector<EntityDescription> entities;
    std::set<std::string> entityNames;
    for (const auto& e : json["entities"]) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) {
            return nullptr;
        }
        const std::string name = e["name"].get<std::string>();
        std::string className;
        if (e.contains("class")) {
            if (!e["class"].is_string()) {
                return nullptr;
            }
            className = e["class"].get<std::string>();
        }
        if (!isValidName(name) || !entityNames.insert(name).second) {
            return nullptr;
        }
        std::vector<AttributeDescription> attributes;
        std::set<std::string> attributeNames;
        if (e.contains("attributes")) {
            if (!e["attributes"].is_array()) {
                return nullptr;
            }
            for (const auto& a : e["attributes"]) {
                if (!a.is_object() || !a.contains("name") || !a["name"].is_string() ||
                    !a.contains("type") || !a["type"].is_string()) {
                    return nullptr;
                }
                AttributeDescription attribute;
                attribute.name = a["name"].get<std::string>();
                if (!isValidName(attribute.name) || !attributeNames.insert(attribute.name).second ||
                    !attributeTypeNamed(a["type"].get<std::string>(), &attribute.type)) {
                    return nullptr;
                }
                attributes.push_back(std::move(attribute));
            }
        }
        entities.emplace_back(name, std::move(className), std::move(attributes));
    }
    return std::make_shared<ManagedObjectModel>(std::move(entities));
}

const EntityDescription* ManagedObjectModel::entityNamed(const std::string& name) const {
    for (const auto& entity : entities_) {
        if (entity.name() == name) {
            return &entity;
        }
    }
    return nullptr;
}

bool ManagedObjectModel::isValidName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name.rfind("Z_", 0) == 0) {
        return false;
    }
    for (char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace os
