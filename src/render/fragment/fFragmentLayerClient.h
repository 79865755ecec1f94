// fFragmentLayerClient: the object a fragment render layer and its
// pipelines call back into (the application's scene collector). It culls
// and submits the render items of each active view, and hears when a scene
// node begins and ends and around each pass it draws. Every operation but
// the destructor does nothing by default.
#pragma once

class fFragmentNode;
class fRenderPass;
class fRenderView;

class fFragmentLayerClient {
public:
    virtual ~fFragmentLayerClient() = default;
    // Culls the scene for the view and submits its items (AddLayerPair).
    virtual void CullAndSubmit(fRenderView* /*view*/) {}
    virtual void BeginNode(fFragmentNode* /*node*/) {}
    virtual void EndNode(fFragmentNode* /*node*/) {}
    virtual void BeforePass(fRenderPass* /*pass*/) {}
    virtual void AfterPass(fRenderPass* /*pass*/) {}
};
