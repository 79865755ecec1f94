// fRenderViewBinding: what one node keeps for one view. Dying clears the
// view's binding-table entry when it holds this binding.
#pragma once

class fRenderNode;
class fRenderView;

class fRenderViewBinding {
public:
    fRenderViewBinding(fRenderNode* node, fRenderView* view) : node(node), view(view) {}
    virtual ~fRenderViewBinding();
    fRenderViewBinding(const fRenderViewBinding&) = delete;
    fRenderViewBinding& operator=(const fRenderViewBinding&) = delete;

    fRenderNode* node;
    fRenderView* view;
};
