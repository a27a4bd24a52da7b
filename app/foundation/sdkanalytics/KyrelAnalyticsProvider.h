#pragma once
// The VPN SDK's analytics provider interface and registry live with the SDK;
// the provider module names them here.
#include "sdk/KyrelAnalyticsProvider.h"

namespace vorlan::sdkanalytics {

using KyrelAnalyticsProvider = sdk::KyrelAnalyticsProvider;
using AnalyticsProviderRegistry = sdk::AnalyticsProviderRegistry;

} // namespace vorlan::sdkanalytics
