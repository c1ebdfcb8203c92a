/*
 * Checks when CountedPtr adds, hands over and drops references, using nodes that add one to a
 * counter in the test when they are destroyed. The reference count shows who holds a node, and the
 * counter shows the moment it goes. A node can hold another through child, which sets up
 * assignments where the old target owns the new one. Leaf derives from Node for the conversions
 * between pointer types.
 */
#include "core/CountedPtr.h"
#include "core/RefCount.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct Node : local::RCObject<> {
    explicit Node(int *deaths) : deaths(deaths) {}
    ~Node() override { ++*deaths; }
    // Belongs to the test and must outlive the node. Several nodes may share one counter.
    int *deaths;
    local::CountedPtr<Node, local::RCObjectCounting> child;
};

struct Leaf : Node {
    using Node::Node;
};

using NodePtr = local::CountedPtr<Node, local::RCObjectCounting>;
using LeafPtr = local::CountedPtr<Leaf, local::RCObjectCounting>;

}  // namespace

TEST(CountedPtr, AdoptTakesOverAndShareAddsOne)
{
    struct Case {
        char const *name;
        int referencesBefore;  // what the pointer came with
        bool adopt;
        int whileHeld;
    };
    Case const cases[] = {
        {"adopt a creator's reference", 1, true, 1},
        {"share a new object", 0, false, 1},
        {"share an object someone holds", 1, false, 2},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        int deaths = 0;
        Node *raw = new Node(&deaths);
        // A new node starts with a count of 0, so the reference a creator would hold is added by
        // hand.
        for (int i = 0; i < c.referencesBefore; ++i)
            raw->AddReference();
        {
            NodePtr held = c.adopt ? NodePtr::adopt(raw) : NodePtr::share(raw);
            EXPECT_EQ(held.get(), raw);
            EXPECT_EQ(raw->ReferenceCount(), c.whileHeld);
        }
        // A count of 1 means held was the only owner and the node died with it. At 2, one
        // reference is left and is removed by hand below.
        EXPECT_EQ(deaths, c.whileHeld == 1 ? 1 : 0);
        if (!deaths)
            raw->RemoveReference();
        EXPECT_EQ(deaths, 1);
    }
    EXPECT_FALSE(NodePtr::adopt(nullptr));
    EXPECT_FALSE(NodePtr::share(nullptr));
}

TEST(CountedPtr, SelfAssignmentKeepsTheTarget)
{
    int deaths = 0;
    NodePtr a = NodePtr::share(new Node(&deaths));
    NodePtr &alias = a;
    // Dropping the old reference before taking the new one would bring the count to 0 and destroy
    // the node.
    a = alias;
    EXPECT_EQ(a->ReferenceCount(), 1);
    a = std::move(alias);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ReferenceCount(), 1);
    EXPECT_EQ(deaths, 0);
}

// The old target holds the only other reference to the new one: letting the old one go first
// would destroy the new target under the assignment.
TEST(CountedPtr, OldTargetOwningTheNewOne)
{
    int deaths = 0;
    NodePtr a = NodePtr::share(new Node(&deaths));
    a->child = NodePtr::share(new Node(&deaths));
    Node *child = a->child.get();
    // The parent dies here and gives up its own reference to the child, which leaves a as the only
    // holder.
    a = a->child;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(a.get(), child);
    EXPECT_EQ(child->ReferenceCount(), 1);

    a->child = NodePtr::share(new Node(&deaths));
    child = a->child.get();
    a = std::move(a->child);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(a.get(), child);
    EXPECT_EQ(child->ReferenceCount(), 1);
    a.reset();
    EXPECT_EQ(deaths, 3);
}

TEST(CountedPtr, MoveReleaseAndConversion)
{
    int deaths = 0;
    LeafPtr leaf = LeafPtr::share(new Leaf(&deaths));
    Leaf *raw = leaf.get();

    NodePtr moved(std::move(leaf));  // converting move: no count changes hands twice
    EXPECT_FALSE(leaf);
    EXPECT_EQ(raw->ReferenceCount(), 1);

    // The temporary LeafPtr raises the count to 2, and its reference ends up in copied.
    NodePtr copied = LeafPtr::share(raw);
    EXPECT_EQ(raw->ReferenceCount(), 2);
    EXPECT_TRUE(copied == moved);
    EXPECT_FALSE(copied != moved);
    EXPECT_TRUE(leaf == nullptr);
    EXPECT_TRUE(moved != nullptr);

    // release hands the reference to the caller; adopt takes it back.
    Node *given = copied.release();
    EXPECT_FALSE(copied);
    EXPECT_EQ(raw->ReferenceCount(), 2);
    copied = NodePtr::adopt(given);
    EXPECT_EQ(raw->ReferenceCount(), 2);

    moved = nullptr;
    // The assignment above dropped one of the two references; this drops the last.
    copied.reset();
    EXPECT_EQ(deaths, 1);
}
