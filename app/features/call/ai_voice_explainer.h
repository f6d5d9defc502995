#pragma once
// The call screen's handle on the AI voice explainer, which lives with the voice messages.
#include "app/features/chat/voice/ai_voice_explainer.h"
