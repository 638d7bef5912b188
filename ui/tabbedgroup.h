// A notebook: one of several pages under a line of tab titles, with an underline that opens
// under the current title. Moving the focus along the titles switches the page.
#ifndef QV_UI_TABBEDGROUP_H
#define QV_UI_TABBEDGROUP_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "ui/groupe.h"
#include "ui/widgets.h"

class TabbedGroup : public InFenetreGroupe {
 public:
  TabbedGroup(const BasicArray<InFenetreGroupe*>& pages, const StringArray& titles,
              const Rectangle& rect, u32* colours);
  ~TabbedGroup() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void setVerticalPlace(u32 y, u32 height) override;
  u32 getMinWidth() override;
  u32 getMinHeight() override;
  u32 getMaxWidth() override;
  u32 getMaxHeight() override;
  u32 getPreferredWidth() override;
  u32 getPreferredHeight() override;
  bool activateObject(ObjetEcran* object, ActivationMode mode) override;
  // Backwards out of a page the focus lands on the current page's title.
  bool activatePrevious(bool fromEnd) override;
  void enable() override;
  void display() override;
  void handleEvent(InputEvent& event) override;
  // Into the last page (an untitled one is made when there is none).
  void add(ObjetEcran* object) override;
  void remove(ObjetEcran* object) override;

  void addPage(InFenetreGroupe* page, const char* title);
  size_t pageCount() { return children.getCount() - 1; }
  ObjetEcran* page(size_t index) { return children[index + 1]; }
  // The underline of page k (0-based) for a width.
  void buildUnderline(size_t k, u32 width, char* out);

  InFenetreGroupe* tabLine;
  Texte* underline;
  StringArray underlines;
  size_t currentPage;    // child index; 0 none
  size_t displayedPage;  // child index; all ones before the first display

 private:
  InFenetreGroupe* header() { return static_cast<InFenetreGroupe*>(children[0]); }
  // The page of the tab line's focused title, as a child index; 0 when no title has it.
  size_t focusedTitlePage();
  void showPage(size_t child);
  u32 widest(u32 (ObjetEcran::*measure)());
  u32 tallest(u32 (ObjetEcran::*measure)());
};

#endif
