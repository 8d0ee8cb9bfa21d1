#ifndef IMAGES_H
#define IMAGES_H

// Registers the compiled-in images (images/images.qrc). They live in the static
// GUI library, whose linker drops a resource object nothing refers to, so every
// window that shows one of them calls this first. Repeated calls are harmless.
void registerImages();

#endif
