#pragma once
// The whole audio node library: the unit interface, networks and every node.

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/envelope.hpp"
#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/fftw_lock.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/spectral.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"
#include "kivel/audio_node/unit.hpp"
