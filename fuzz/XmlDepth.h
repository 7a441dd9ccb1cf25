#pragma once

#include <tinyxml.h>

#include <cstddef>

// The deepest element nesting of a parsed (or partly parsed) document, found
// without recursion. TinyXML links every element it began, even one it then
// failed on, so this is the depth its parse recursed to.
inline size_t ElementDepth(const TiXmlNode& document) {
  size_t depth = 1, deepest = 0;
  const TiXmlNode* node = document.FirstChild();
  while (node != nullptr) {
    if (node->ToElement() != nullptr && depth > deepest) deepest = depth;
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node->NextSibling() == nullptr) {
      node = node->Parent();
      --depth;
      if (node == &document) return deepest;
    }
    node = node->NextSibling();
  }
  return deepest;
}
