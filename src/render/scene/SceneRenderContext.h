// SceneRenderContext: the application's scene as the game's drawing
// back-ends see it (particles, volume and water bodies, scenery): the
// device they make buffers on, the geometry layers their render items are
// made in, the model layer, and the registration of a new item with the
// scene's layers. The application installs its scene once its effect
// set-up has made it; until then items are made without a layer and are
// neither registered nor drawn.
#pragma once

class f3dDevice;
class fGeometryNode;
class fRenderNode;
class fRenderNodeBinding;
class frModelInstance;

class SceneRenderContext {
public:
    virtual ~SceneRenderContext() = default;
    virtual f3dDevice* GetDevice() = 0;
    // Where the back-ends' items are made (the second holds water tiles).
    virtual fGeometryNode* GetGeometryLayer() = 0;
    virtual fGeometryNode* GetSecondGeometryLayer() = 0;
    virtual fRenderNode* GetModelLayer() = 0;
    // A new item joins the scene's layers.
    virtual void RegisterWithLayer(fRenderNodeBinding* item) = 0;
    // A new model instance is made ready for the scene.
    virtual void PrepareForModel(frModelInstance* instance) = 0;

    // The installed scene, or null.
    static SceneRenderContext* Get();
    // Not owned; null removes it.
    static void Install(SceneRenderContext* scene);
};
