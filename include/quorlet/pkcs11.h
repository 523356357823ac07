/*
 * The PKCS#11 2.40 interface, with the few names of version 3.0 that the module uses.
 *
 * Mechanisms of algorithm families that no Quorlet token offers (RC2, CAST, SSL and the like) are
 * left out. The module's own extensions are in <quorlet/pkcs11_vendor.h>.
 */
#ifndef QUORLET_PKCS11_H
#define QUORLET_PKCS11_H

#include "pkcs11/constants.h"
#include "pkcs11/functions.h"
#include "pkcs11/mechanism_parameters.h"
#include "pkcs11/mechanisms.h"
#include "pkcs11/return_values.h"
#include "pkcs11/types.h"

#endif
