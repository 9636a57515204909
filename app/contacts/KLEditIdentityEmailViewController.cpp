/*
 * Only hands the shared editor its configuration; the sizes stay at the base defaults, so the
 * value row takes the table's own height.
 */
#include "app/contacts/KLEditIdentityEmailViewController.h"

#include "app/model/KLIdentityEmail.h"

KLEditIdentityEmailViewController::KLEditIdentityEmailViewController()
    : KLEditIdentityViewController(Configuration{&KLIdentityEmail::classObject(),
                                                 ui::KeyboardType::EmailAddress,
                                                 "Email",
                                                 "Email",
                                                 {"home e-mail", "work", "other"}}) {}
