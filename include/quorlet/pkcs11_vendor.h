/*
 * The Quorlet extensions of PKCS#11: objects, mechanisms, return values and the C_EX_* functions.
 *
 * Structures are laid out like the standard ones, so their sizes differ between systems: fill size
 * fields with sizeof or offsetof. Where only the token knows what a value means, its name says no more
 * than the module does.
 */
#ifndef QUORLET_PKCS11_VENDOR_H
#define QUORLET_PKCS11_VENDOR_H

#include "pkcs11.h"
#include "vendor/functions.h"
#include "vendor/hardware_features.h"
#include "vendor/mechanisms.h"
#include "vendor/objects.h"
#include "vendor/pki.h"
#include "vendor/return_values.h"
#include "vendor/slot_manage.h"
#include "vendor/token.h"
#include "vendor/token_manage.h"

#endif
