// fFragmentNodeHook: told when a pipeline node runs. The command program
// calls BeforeExecute on every hook of the node's run-hook list before the
// node draws and AfterExecute after it (scene nodes list their own hook).
#pragma once

class fFragmentNode;

class fFragmentNodeHook {
public:
    virtual void BeforeExecute(fFragmentNode* node) = 0;
    virtual void AfterExecute(fFragmentNode* node) = 0;

protected:
    ~fFragmentNodeHook() = default;
};
