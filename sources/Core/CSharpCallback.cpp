/*
 * Gives the callback interface's virtual destructor its single out-of-line definition.
 */
#include "Core/CSharpCallback.h"

CSharpCallback::~CSharpCallback() = default;
