// Extent trees of Ext2_Driver: the tree read into a BlockList (nodes kept depth first
// beside their block numbers), nodes written back with their tail checksums, the search of
// a file block, growth at the end of a file (lengthening the last extent, new leaves, new
// levels) and release from its end.
#include <errno.h>
#include <string.h>

#include "fs/ext2/driver.h"
#include "fs/ext2/extents.h"
#include "support/support_bloc.h"

namespace {

// Limit for the root's depth, both when a tree is read and when extentMap wants to add a level.
// Leaves have depth 0, so a root of depth 5 has five levels of nodes below it.
enum : u32 { MAX_TREE_DEPTH = 5 };

void setEntries(u8* node, u32 n) { ext2Put16(node + 2, n); }

// Returns the count when the block is absent, so callers compare the result with a count before
// using it as a position.
size_t findBlock(const BasicArray<u64>* index, u64 block) {
  for (size_t i = 0; i < index->getCount(); i++)
    if ((*index)[i] == block) return i;
  return index->getCount();
}

}  // namespace

// Walks the tree without recursion: each index node inserts its children into `index` right behind
// itself, and the loop simply moves on to the next position. `index` and the node array must come
// in empty, because `depths` starts empty and all three are addressed by the same i. With nodesIn
// null the buffers go into an array local to this call.
BlockList* Ext2_Driver::extentBlockList(Ext2Inode* inode, u64 n, BasicArray<u64>* index,
                                        DeleteArray<Ext2ExtentBuffer>* nodesIn) {
  const u8* sb = superBlock;
  u64 fdb = ext2FirstDataBlock(sb), volumeBlocks = ext2BlocksCount(sb);
  u32 seed = inode->checksum(sb);
  DeleteArray<Ext2ExtentBuffer> local;
  DeleteArray<Ext2ExtentBuffer>* nodes = nodesIn ? nodesIn : &local;
  BasicArray<u32> depths;
  BlockList* list = new BlockList(this, 0xFFFFFFFFFFFFull);
  u64 logical = 0, counted = 0;
  Ext2ExtentBuffer root(inode->blockArea(), EXT2_EXTENT_ROOT_BYTES);
  bool ok = true;
  for (size_t position = 0;; position++) {
    // position 0 is the root, position i + 1 the node i of the arrays.
    Ext2ExtentBuffer* node = &root;
    u32 expected = 0;
    if (position > 0) {
      size_t i = position - 1;
      if (i >= index->getCount()) break;
      Ext2ExtentBuffer* buffer = new Ext2ExtentBuffer(blockSize());
      // Appending is enough to keep nodes[i] beside index[i], since nodes are read in the order of
      // `index`. Adding the buffer before the read leaves it in the array even when the read
      // fails.
      nodes->add(buffer);
      if (!readBlocks((*index)[i], 1, buffer->data)) {
        ok = false;
        break;
      }
      if (ext2HasMetadataCsum(sb) && !checkExtentBlockChecksum(buffer, seed)) {
        errorCode = EXT2_ERROR_EXTENT_CHECKSUM;
        ok = false;
        break;
      }
      node = buffer;
      expected = depths[i];
    }
    const u8* d = node->data;
    u32 entries = extentEntries(d), depth = extentDepth(d);
    // The limits on entries and maximum keep the entry pointers below inside the buffer. A child
    // must be exactly one level lower than its parent, so every path down ends at a leaf.
    if (extentMagic(d) != EXT2_EXTENT_MAGIC || entries > extentMax(d) || extentMax(d) > extentMaxEntries(node->size) ||
        (position == 0 ? depth > MAX_TREE_DEPTH : depth != expected)) {
      errorCode = EXT2_ERROR_EXTENT_HEADER;
      ok = false;
      break;
    }
    if (depth == 0) {
      for (u32 k = 0; k < entries && ok; k++) {
        const u8* e = extentEntryPointer(node, k);
        u64 first = ext2Get32(e);
        u32 length = extentLength(e);
        u64 start = extentStart(e);
        // `logical` is the end of the previous extent, so a smaller start means overlap or wrong
        // order. The length is compared with volumeBlocks - start, which can't wrap because start
        // was checked just before.
        if (length == 0 || first < logical || start < fdb || start >= volumeBlocks || length > volumeBlocks - start) {
          errorCode = EXT2_ERROR_EXTENT_LEAF;
          ok = false;
          break;
        }
        // File blocks between two extents have no entry in the tree: with logical 10 and first 15,
        // a hole of 5 blocks goes into the list.
        if (first > logical) list->addHole(first - logical);
        if (extentIsUninitialized(e))
          list->addUninitializedRun(start, length);
        else
          list->addRun(start, length);
        // Holes are left out of this count; index and leaf node blocks are added to it below, when
        // their parent lists them.
        counted += length;
        logical = first + length;
      }
    } else {
      u64 previous = 0;
      for (u32 k = 0; k < entries && ok; k++) {
        const u8* e = extentEntryPointer(node, k);
        u64 first = ext2Get32(e);
        u64 child = extentIndexLeaf(e);
        // Everything to the left of this node has been read already, so `logical` is also the
        // lowest start a child may claim.
        if (first < logical || first < previous || child < fdb || child >= volumeBlocks) {
          errorCode = EXT2_ERROR_EXTENT_INDEX;
          ok = false;
          break;
        }
        // A block listed twice would put the same node in the tree at two places, and its later
        // position could no longer be found by block number.
        if (findBlock(index, child) < index->getCount()) {
          errorCode = EXT2_ERROR_EXTENT_REUSED;
          ok = false;
          break;
        }
        previous = first;
        // Children come right after their parent, in order: the walk is depth first.
        index->insert(child, position + k);
        depths.insert(depth - 1, position + k);
        counted++;
      }
    }
    if (!ok) break;
  }
  // The list has to cover n blocks even if the last extent ends earlier: with n = 20 and logical =
  // 12, a hole of 8 is added.
  if (ok && logical < n) list->addHole(n - logical);
  return checkedBlockList(list, ok, counted, inode);
}

// Writes the nodes outside the inode; the root lies in the inode's block area and is not written
// here. A null or empty index is therefore a success with nothing to do.
bool Ext2_Driver::writeExtentBlock(Ext2Inode* inode, BasicArray<u64>* index, DeleteArray<Ext2ExtentBuffer>* nodes) {
  size_t count = index ? index->getCount() : 0;
  if (count && (!nodes || nodes->getCount() != count)) {
    errorCode = EINVAL;
    return false;
  }
  u32 seed = inode->checksum(superBlock);
  for (size_t i = 0; i < count; i++) {
    Ext2ExtentBuffer* node = (*nodes)[i];
    // The checksum covers the node's current contents, so it is set right before the write, after
    // all changes to the entries.
    if (ext2HasMetadataCsum(superBlock)) setExtentBlockChecksum(node, seed);
    if (!writeBlocks((*index)[i], 1, node->data)) {
      // Nodes before this one may already be on disk in their new form, so a failed write leaves
      // old and new nodes mixed.
      markInconsistent();
      return false;
    }
  }
  return true;
}

// Finds file block k by scanning the leaves in depth-first order, which is also file order.
// *nodeOut is 0 for the root and i + 1 for nodes[i]. With extents covering 0-9 and 20-29, block 22
// gives entry 1, offset 2; block 12 gives entry 1, offset 2 and a hole, the offset then counting
// from the end of the extent before.
bool Ext2_Driver::findExtent(u64 k, u8* blockArea, DeleteArray<Ext2ExtentBuffer>* nodes, u32* nodeOut, u32* entryOut,
                             u64* offsetOut, bool* hole) {
  Ext2ExtentBuffer root(blockArea, EXT2_EXTENT_ROOT_BYTES);
  u64 end = 0;
  u32 lastNode = 0, lastEntry = 0;
  size_t count = nodes ? nodes->getCount() : 0;
  for (size_t position = 0; position <= count; position++) {
    Ext2ExtentBuffer* node = position == 0 ? &root : (*nodes)[position - 1];
    if (extentDepth(node->data) != 0) continue;
    u32 entries = extentEntries(node->data);
    for (u32 e = 0; e < entries; e++) {
      const u8* entry = extentEntryPointer(node, e);
      u64 first = ext2Get32(entry);
      u64 length = extentLength(entry);
      // Earlier extents all ended at or before k, so a start beyond k proves a hole; the entry
      // reported is the one that follows it.
      if (k < first) {
        *nodeOut = (u32)position;
        *entryOut = e;
        *offsetOut = k - end;
        *hole = true;
        return true;
      }
      if (k < first + length) {
        *nodeOut = (u32)position;
        *entryOut = e;
        *offsetOut = k - first;
        *hole = false;
        return true;
      }
      end = first + length;
      lastNode = (u32)position;
      // One past the entry, so a block behind the last extent is reported at the place where a new
      // entry would go. In an empty tree that is node 0, entry 0.
      lastEntry = e + 1;
    }
  }
  *nodeOut = lastNode;
  *entryOut = lastEntry;
  *offsetOut = k - end;
  *hole = true;
  return true;
}

// --- growth ----------------------------------------------------------------------------------

u32 Ext2_Driver::extentMap(u64 hint, u32 count, u8* blockArea, BlockList* list, BasicArray<u64>* index,
                           DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!nodes) {
    errorCode = EINVAL;
    return 0;
  }
  // The total before allocation is the file block number of the first new block. The blocks are
  // allocated in the list first and then entered in the tree run by run; the result is how many
  // the tree took, possibly fewer than `count`.
  u64 before = list->getTotalBlocks();
  u32 got = list->allocate(hint, count);
  if (got == 0) return 0;
  Ext2ExtentBuffer root(blockArea, EXT2_EXTENT_ROOT_BYTES);
  u32 capacity = extentMaxEntries(blockSize());
  u64 logical = before;
  u32 mapped = 0;
  bool failed = false;
  while (mapped < got && !failed) {
    u64 physical;
    bool isHole, initialized;
    u32 piece = list->getRunAt(logical, got - mapped, &physical, &isHole, &initialized);
    if (piece == 0 || isHole) break;
    // The rightmost leaf: the last node of depth 0 in depth-first order, or the root.
    Ext2ExtentBuffer* leaf = &root;
    // Growth adds nodes at the end of the arrays, so the last node of depth 0 is the one holding
    // the end of the file. A root of depth 0 is itself the leaf.
    for (size_t i = nodes->getCount(); i > 0 && extentDepth(root.data) > 0; i--)
      if (extentDepth((*nodes)[i - 1]->data) == 0) {
        leaf = (*nodes)[i - 1];
        break;
      }
    u32 entries = extentEntries(leaf->data);
    if (entries > 0 && initialized) {
      u8* last = extentEntryPointer(leaf, entries - 1);
      u32 length = extentLength(last);
      // Lengthening needs both the file blocks and the disk blocks to follow on directly, and both
      // sides to be initialized. With 32760 blocks in the extent and a piece of 20, 8 are added
      // here and the other 12 get a new extent on the next pass.
      if (!extentIsUninitialized(last) && ext2Get32(last) + (u64)length == logical &&
          extentStart(last) + length == physical && length < EXT2_EXTENT_INIT_MAX) {
        u32 grow = EXT2_EXTENT_INIT_MAX - length;
        if (grow > piece) grow = piece;
        ext2Put16(last + 4, length + grow);
        logical += grow;
        mapped += grow;
        continue;
      }
    }
    // An extent never written holds at most 32767 blocks: its length field carries 32768 more.
    u32 longest = initialized ? EXT2_EXTENT_INIT_MAX : EXT2_EXTENT_INIT_MAX - 1;
    u32 length = piece < longest ? piece : longest;
    if (entries < extentMax(leaf->data)) {
      u8* e = extentEntryPointer(leaf, entries);
      memset(e, 0, 12);
      ext2Put32(e, (u32)logical);
      // The added 32768 marks the extent as never written: 100 such blocks are stored as 32868.
      ext2Put16(e + 4, initialized ? length : length + EXT2_EXTENT_INIT_MAX);
      setExtentStart(e, physical);
      setEntries(leaf->data, entries + 1);
      logical += length;
      mapped += length;
      continue;
    }
    // No room in the leaf: the lowest node of the rightmost path with room gets a new chain
    // of nodes down to a new leaf. The path is walked from the root.
    BasicArray<Ext2ExtentBuffer*> path;
    path.add(&root);
    // Follows the last index entry at each level; a block's position in `index` is also its
    // buffer's position in `nodes`.
    while (extentDepth(path[path.getCount() - 1]->data) > 0) {
      Ext2ExtentBuffer* node = path[path.getCount() - 1];
      u32 n = extentEntries(node->data);
      if (n == 0) break;
      size_t at = findBlock(index, extentIndexLeaf(extentEntryPointer(node, n - 1)));
      if (at >= nodes->getCount()) break;
      path.add((*nodes)[at]);
    }
    Ext2ExtentBuffer* ancestor = nullptr;
    // Searching from the bottom up finds the lowest node with room, so as few new nodes as
    // possible are needed. The full leaf is passed over because its depth is 0.
    for (size_t i = path.getCount(); i > 0; i--) {
      Ext2ExtentBuffer* node = path[i - 1];
      if (extentDepth(node->data) > 0 && extentEntries(node->data) < extentMax(node->data)) {
        ancestor = node;
        break;
      }
    }
    if (!ancestor) {
      // Even the root is full: one more level, the old root moving into a new first node.
      u64 block = extentStart(extentEntryPointer(&root, 0));
      // The block of the root's first entry serves as the allocation hint, to keep the new node
      // near what it leads to.
      if (extentDepth(root.data) > 0) block = extentIndexLeaf(extentEntryPointer(&root, 0));
      if (extentDepth(root.data) >= MAX_TREE_DEPTH || allocateBlocks(block, 1, 2) != 1) {
        failed = true;
        break;
      }
      Ext2ExtentBuffer* moved = new Ext2ExtentBuffer(blockSize());
      memcpy(moved->data, root.data, EXT2_EXTENT_ROOT_BYTES);
      // The copied header still has the root's maximum of 4; without the larger capacity the moved
      // node would remain full and the next pass would gain nothing.
      ext2Put16(moved->data + 4, capacity);
      u32 depth = extentDepth(root.data);
      memset(root.data, 0, EXT2_EXTENT_ROOT_BYTES);
      ext2Put16(root.data, EXT2_EXTENT_MAGIC);
      setEntries(root.data, 1);
      ext2Put16(root.data + 4, 4);
      ext2Put16(root.data + 6, depth + 1);
      setExtentIndexLeaf(extentEntryPointer(&root, 0), block);
      // All existing nodes are now below the moved one, so depth-first order puts it at the front.
      // Nothing has been mapped yet; the loop runs again for the same piece.
      index->insert(block, 0);
      nodes->insert(moved, 0);
      continue;
    }
    size_t created = 0;
    Ext2ExtentBuffer* parent = ancestor;
    // Adds one node per level until depth 0 is reached: an ancestor of depth 2 gets a node of
    // depth 1 and that one a leaf. The new leaf stays empty here and takes the extent on the next
    // pass.
    while (extentDepth(parent->data) > 0) {
      u64 block = physical;
      if (allocateBlocks(block, 1, 2) != 1) {
        failed = true;
        break;
      }
      Ext2ExtentBuffer* child = new Ext2ExtentBuffer(blockSize());
      ext2Put16(child->data, EXT2_EXTENT_MAGIC);
      ext2Put16(child->data + 4, capacity);
      ext2Put16(child->data + 6, extentDepth(parent->data) - 1);
      u32 n = extentEntries(parent->data);
      u8* e = extentEntryPointer(parent, n);
      memset(e, 0, 12);
      ext2Put32(e, (u32)logical);
      setExtentIndexLeaf(e, block);
      setEntries(parent->data, n + 1);
      // The chain hangs from the rightmost path, so appending parent before child keeps the arrays
      // in depth-first order.
      index->add(block);
      nodes->add(child);
      created++;
      parent = child;
    }
    if (failed) {
      // The nodes made for this piece go again, with the index entry that led to them.
      u32 n = extentEntries(ancestor->data);
      // The ancestor gained an entry only if at least one node was made. Lowering its count
      // detaches the whole chain, whose nodes are the last ones in the arrays. A level added on an
      // earlier pass stays, as the tree is valid with it.
      if (created > 0 && n > 0) setEntries(ancestor->data, n - 1);
      while (created-- > 0) {
        size_t last = index->getCount() - 1;
        freeBlocks((*index)[last], 1);
        index->remove(last);
        nodes->remove(last);
      }
      break;
    }
  }
  // Blocks the tree could not take are given back so that list and tree end at the same file
  // block: with 10 allocated and 6 mapped, the last 4 go.
  if (mapped < got && !list->freeLast(got - mapped)) markInconsistent();
  return mapped;
}

// --- release ---------------------------------------------------------------------------------

bool Ext2_Driver::extentTruncate(u32 count, u8* blockArea, BlockList* list, BasicArray<u64>* index,
                                 DeleteArray<Ext2ExtentBuffer>* nodes) {
  if (!nodes || nodes->getCount() != index->getCount()) {
    errorCode = EINVAL;
    return false;
  }
  bool ok = list->freeLast(count);
  // The cut is read after the release, so the tree is trimmed to the length the list really has
  // now.
  u64 cut = list->getTotalBlocks();
  Ext2ExtentBuffer root(blockArea, EXT2_EXTENT_ROOT_BYTES);
  size_t n = nodes->getCount();
  // Leaves first: entries past the cut go, the one across it is shortened.
  for (size_t position = 0; position <= n; position++) {
    Ext2ExtentBuffer* node = position == 0 ? &root : (*nodes)[position - 1];
    if (extentDepth(node->data) != 0) continue;
    u32 entries = extentEntries(node->data), kept = 0;
    for (u32 e = 0; e < entries; e++) {
      u8* entry = extentEntryPointer(node, e);
      u64 first = ext2Get32(entry);
      u32 length = extentLength(entry);
      if (first >= cut) {
        memset(entry, 0, 12);
        continue;
      }
      if (first + length > cut) {
        u32 shorter = (u32)(cut - first);
        // extentLength gives the length without the never-written mark, so the mark is put back.
        // An extent of 50 blocks from 100, cut at 120, keeps 20.
        ext2Put16(entry + 4, extentIsUninitialized(entry) ? shorter + EXT2_EXTENT_INIT_MAX : shorter);
      }
      kept = e + 1;
    }
    setEntries(node->data, kept);
  }
  // Then the index nodes, children before parents (reverse depth-first order): an entry
  // whose child became empty goes, and so does the child's block.
  BasicArray<u8> drop;
  // Nodes are only flagged during the walk; removing them at once would shift the positions the
  // loop and findBlock depend on.
  drop.fill(0, n, 0);
  for (size_t position = n + 1; position > 0; position--) {
    Ext2ExtentBuffer* node = position == 1 ? &root : (*nodes)[position - 2];
    if (extentDepth(node->data) == 0) continue;
    u32 entries = extentEntries(node->data), kept = 0;
    for (u32 e = 0; e < entries; e++) {
      u8* entry = extentEntryPointer(node, e);
      size_t at = findBlock(index, extentIndexLeaf(entry));
      // The child has been handled already, so an index node emptied a moment ago counts as empty
      // too and the removal can climb several levels.
      if (at < n && extentEntries((*nodes)[at]->data) == 0) {
        drop[at] = 1;
        memset(entry, 0, 12);
        continue;
      }
      kept = e + 1;
    }
    setEntries(node->data, kept);
  }
  // Going from the back leaves the positions still to be visited unchanged. A node whose block
  // can't be freed is taken out of the arrays all the same, since no entry leads to it any more.
  for (size_t i = n; i > 0; i--) {
    if (!drop[i - 1]) continue;
    if (!freeBlocks((*index)[i - 1], 1)) {
      markInconsistent();
      ok = false;
    }
    index->remove(i - 1);
    nodes->remove(i - 1);
  }
  // An empty tree is a leaf root again; a root with one child that fits takes it in.
  if (extentEntries(root.data) == 0) ext2Put16(root.data + 6, 0);
  // The root's only child is nodes[0] in depth-first order. Its depth comes along with the copied
  // header, so the loop can fold in several levels one after another.
  while (extentEntries(root.data) == 1 && extentDepth(root.data) > 0 && nodes->getCount() > 0 &&
         extentEntries((*nodes)[0]->data) <= 4) {
    Ext2ExtentBuffer* child = (*nodes)[0];
    u32 entries = extentEntries(child->data);
    memset(root.data, 0, EXT2_EXTENT_ROOT_BYTES);
    // A header of 12 bytes and at most four entries of 12 make 60 bytes, which is why larger
    // children are not taken in.
    memcpy(root.data, child->data, 12 + 12 * entries);
    // The copy brought the child's block-sized maximum with it; the root has room for only four
    // entries.
    ext2Put16(root.data + 4, 4);
    if (!freeBlocks((*index)[0], 1)) {
      markInconsistent();
      ok = false;
    }
    index->remove(0);
    nodes->remove(0);
  }
  return ok;
}
