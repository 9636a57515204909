/*
 * Only hands the shared editor its configuration; the 40-point field starts 10 points down, which
 * leaves 10 below it in the 60-point row.
 */
#include "app/contacts/KLEditIdentityTelephoneViewController.h"

#include "app/model/KLIdentityTelephone.h"

KLEditIdentityTelephoneViewController::KLEditIdentityTelephoneViewController()
    : KLEditIdentityViewController(Configuration{
          &KLIdentityTelephone::classObject(),
          ui::KeyboardType::PhonePad,
          "Phone",
          "Edit Phone",
          {"mobile", "home phone", "work", "main", "home fax", "work fax", "pager", "other"},
          60,
          40,
          30}) {}
