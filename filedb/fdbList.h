// fdbList: the library's singly linked list of untyped elements. The list owns its nodes,
// never their data.
#pragma once

struct fdbListNode {
  fdbListNode* next;
  void* data;
};

struct fdbList {
  fdbListNode* head;
  fdbListNode* tail;
};

// Empties the record without freeing anything (for a fresh list).
void fdbList_init(fdbList* list);
// Adds a node holding data at the tail: the node, or NULL when out of memory.
fdbListNode* fdbList_append(fdbList* list, void* data);
// The first node; NULL when the list is empty.
fdbListNode* fdbList_head(const fdbList* list);
// Frees the nodes (not their data) and leaves the list empty.
void fdbList_clear(fdbList* list);
