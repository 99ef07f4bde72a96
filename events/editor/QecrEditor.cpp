/*
 * Joins the editor's core to its view and its TqeEditor: the constructor builds both, and the
 * start-up calls pass straight on to TqecrAPI.
 */
#include "QecrEditor.h"

#include "QeEditor.h"
#include "QeEditorView.h"

TqecrEditor::TqecrEditor(TqeServiceFactory AServices, TqeTimerFactory ATimers)
    : TqecrAPI(std::move(AServices), std::move(ATimers)), FView(std::make_unique<TqeEditorView>())
{
    FEditor = std::make_unique<TqeEditor>(this);
}

TqecrEditor::~TqecrEditor()
{
    // The editor is destroyed first, while the view still exists.
    FEditor.reset();
    FView.reset();
}

void TqecrEditor::InitializeEnvironment()
{
    TqecrAPI::InitializeEnvironment();
}

void TqecrEditor::InitializeMustClass()
{
    TqecrAPI::InitializeMustClass();
}

void TqecrEditor::Initialize(bool ACatalogTakeOver)
{
    TqecrAPI::Initialize(ACatalogTakeOver);
}

TqecrEditor* QeEditorCore(TqecrKernel* ACore)
{
    // Gives null for a null pointer or a core of another type.
    return dynamic_cast<TqecrEditor*>(ACore);
}
