/*
 * Keeps caller-supplied pointers in append order in a singly linked list; fdbList_init must run
 * before the first append, which then uses the tail to avoid a walk.
 */
#include "filedb/fdbList.h"

#include <cstdlib>

void fdbList_init(fdbList* list) {
  list->head = nullptr;
  list->tail = nullptr;
}

fdbListNode* fdbList_append(fdbList* list, void* data) {
  auto* node = static_cast<fdbListNode*>(std::malloc(sizeof(fdbListNode)));
  if (!node) return nullptr;
  node->next = nullptr;
  node->data = data;
  if (list->tail) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  return node;
}

fdbListNode* fdbList_head(const fdbList* list) { return list->head; }

void fdbList_clear(fdbList* list) {
  for (fdbListNode* node = list->head; node;) {
    // The successor is read before its node is freed; the data pointers themselves are not freed.
    fdbListNode* next = node->next;
    std::free(node);
    node = next;
  }
  fdbList_init(list);
}
