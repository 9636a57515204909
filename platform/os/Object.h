#pragma once
// The root of the application's reference objects: the ones that live in
// dynamic values and hashed containers (identities, contacts, images).
// An object answers its own equality and hash, and equal objects hash alike.
// Objects are held by std::shared_ptr; the functors below make shared
// pointers usable as keys of unordered containers by the objects' equality.
//
// A class that roots a family of classes met often behind an Object (the
// identities) tags it, so that a cast to the root is one virtual call and
// a comparison rather than a run-time type search:
//
//     class Root : public os::Object {
//       public:
//         using ObjectFamilyRoot = Root;
//         static const os::ObjectFamily& objectFamily();  // one static object
//         const os::ObjectFamily* familyTag() const final { return &objectFamily(); }
//     };
//     const Root* r = os::objectAs<Root>(object);  // by the tag
//     auto* d = os::objectAs<Derived>(object);     // dynamic_cast as before

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace os {

// The tag of a family of classes (see above); only its address counts.
struct ObjectFamily {};

class Object {
  public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object();

    // The object's equality; by default an object equals only itself.
    // Overrides must stay symmetric and agree with hash().
    virtual bool isEqual(const Object& other) const;
    virtual size_t hash() const;
    // A short readable form for logs and test failures.
    virtual std::string description() const;
    // The tag of the family the object's class belongs to; none by default.
    virtual const ObjectFamily* familyTag() const { return nullptr; }

    friend bool operator==(const Object& a, const Object& b) { return a.isEqual(b); }
};

// A class that roots a family: it names itself as the root and gives its tag
// (the classes derived from it name the root too, so they are not roots).
template <class T>
concept ObjectFamilyRoot = std::is_same_v<typename T::ObjectFamilyRoot, T> && requires {
    { T::objectFamily() } -> std::same_as<const ObjectFamily&>;
};

// The object as a T, or null: a family root by its tag, any other class by
// the run-time type search.
template <class T>
const T* objectAs(const Object* o) {
    if constexpr (ObjectFamilyRoot<T>) {
        return o && o->familyTag() == &T::objectFamily() ? static_cast<const T*>(o) : nullptr;
    } else {
        return dynamic_cast<const T*>(o);
    }
}
template <class T>
std::shared_ptr<T> objectAs(const std::shared_ptr<Object>& o) {
    if constexpr (ObjectFamilyRoot<T>) {
        return o && o->familyTag() == &T::objectFamily() ? std::static_pointer_cast<T>(o) : nullptr;
    } else {
        return std::dynamic_pointer_cast<T>(o);
    }
}

// The address of an object as text ("0x55d0c0de1234"), for descriptions.
std::string addressText(const void* object);

// Hash and equality of shared pointers by the objects they point to; a
// null pointer equals only a null pointer.
struct ObjectHash {
    template <class T>
    size_t operator()(const std::shared_ptr<T>& p) const {
        return p ? p->hash() : 0;
    }
};
struct ObjectEqual {
    template <class T, class U>
    bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<U>& b) const {
        return a == b || (a && b && a->isEqual(*b));
    }
};

// A set of objects, each once by the objects' equality.
template <class T>
using ObjectSet = std::unordered_set<std::shared_ptr<T>, ObjectHash, ObjectEqual>;
// A map keyed by objects.
template <class K, class V>
using ObjectMap = std::unordered_map<std::shared_ptr<K>, V, ObjectHash, ObjectEqual>;

}  // namespace os
