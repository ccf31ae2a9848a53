/*
 * Keeps the identifier and tag that a task hands to its base class.
 */
#include "algochain/proc/kritters/Kritter.h"

Kritter::Kritter(const std::string& identifier, const std::string& tag) : m_identifier(identifier), m_tag(tag) {}
