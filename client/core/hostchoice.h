#pragma once

#include "client/core/constants.h"

#include <QString>

// Pure decisions of start-up: which address the resolver's answer gives and
// which storage region a province gets. The requests themselves live in
// the net library.
namespace HostChoice {

enum class Region { North, East, South };

// The resolver answers addresses separated by ";". Returns the trimmed text
// before the first ";" when it is a usable IPv4 (full dotted quad) or IPv6
// address, else empty (as if the resolver had answered nothing): host
// names, the unspecified, multicast and broadcast addresses are not usable.
QString firstAddress(const QString &answer);

// "https://" + the address (or the host name when address is empty), with
// the port the configured host carries.
QString baseUrl(const QString &scheme, const QString &address, const QString &configuredHost);

// The region of a province name as the geolocation service spells it
// (exact, case-sensitive); unknown and empty names give North.
Region regionForProvince(const QString &province);

// Parses the geolocation answer ("ret" 1 and "province"); North on anything else.
Region regionForAnswer(const QString &answer);

// The configured endpoint and bucket of a region.
StorageRegion regionSettings(Region region);

} // namespace HostChoice
